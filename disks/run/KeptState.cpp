/*
 * Folds what each step of a run did into the kept state of its filesystem and writes that state to
 * the state folder. recordStep and recordNotRun change a FilesystemState in memory; keepState then
 * compares it with the map of states last kept, writes it if it differs, and updates the map once
 * the write has succeeded. A found problem stays flagged across later steps until clearFinding
 * removes it.
 */
#include "run/KeptState.h"

#include "wire/Complain.h"
#include "state/DamagedFiles.h"
#include "wire/LineProtocol.h"
#include "state/Results.h"
#include "state/State.h"

#include <unistd.h>

namespace disks {

namespace {

// A fact that is not set leaves the value from an earlier run in place instead of erasing it.
void keepKnownFacts(const FilesystemFacts& facts, FilesystemState& state) {
    if (facts.btrfsHasSnapshots) state.knownSnapshots = facts.btrfsHasSnapshots;
    if (facts.btrfsQuotasOn) state.knownQuotas = facts.btrfsQuotasOn;
    if (facts.xfsReflink) state.knownReflink = facts.xfsReflink;
    if (facts.xfsOnlineScrubInKernel) state.knownXfsOnlineScrub = facts.xfsOnlineScrubInKernel;
}

// Unlike the facts, the place is overwritten each time: an unmounted filesystem gets an empty
// mount, not its old one.
void keepPlace(const Filesystem& filesystem, FilesystemState& state) {
    keepKnownFacts(filesystem.facts, state);
    state.knownDevice = filesystem.device.devicePath;
    state.knownMount = filesystem.mount ? filesystem.mount->target : std::string();
}

// A check that ended before its end has not looked at all of it.
std::string stoppedWhy(StopReason reason) {
    switch (reason) {
    case StopReason::Deadline: return "stopped at its budget; it goes on at the next check";
    case StopReason::Battery: return "stopped on battery power; it goes on at the next check on mains power";
    case StopReason::MemoryBound: return "stopped at the job's memory bound; it goes on at the next check";
    case StopReason::Signal:
    case StopReason::None: break;
    }
    return "stopped before its end; it goes on at the next check";
}

}  // namespace

void recordStep(const PlannedStep& step, const StepResult& result, std::time_t runStarted, std::time_t began,
                FilesystemState& state) {
    // Set before the early return below and not reset by a good result, so a later step that ends
    // well cannot hide an earlier finding.
    if (result.outcome == Outcome::ProblemFound) state.problemFound = true;
    // A check cut short must not replace the last complete one. Stopped by Deadline with outcome
    // Done, it is kept as Waiting, and the earlier outcome, text and figures stay. One that had
    // already found a problem is recorded in full.
    if (result.stopped != StopReason::None && result.outcome != Outcome::ProblemFound && isCheckStep(step.name))
        return recordNotRun(step, NotRun::Waiting, stoppedWhy(result.stopped), runStarted, state);
    StepRecord& record = state.results[step.name];
    record.run = runStarted;
    record.when = began;
    record.outcome = result.outcome;
    record.text = keptText(result.text, step.target);
    record.figures = result.figures;
    record.notRun = NotRun::No;
    record.notRunWhy.clear();
    keepPlace(*step.filesystem, state);
}

void recordNotRun(const PlannedStep& step, NotRun notRun, const std::string& why, std::time_t runStarted,
                  FilesystemState& state) {
    // The time of the last real result stays in when and only run moves on, so a reader can tell
    // an old result from this run's.
    StepRecord& record = state.results[step.name];
    if (record.when == 0) record.outcome = Outcome::Skipped;  // never ran: nothing found yet
    record.run = runStarted;
    record.notRun = notRun;
    record.notRunWhy = keptText(why, step.target);
    keepPlace(*step.filesystem, state);
}

// The state must be the caller's own copy, not a reference into states: compared with itself it
// would look unchanged and would not be written.
bool keepState(const std::string& stateDir, const std::string& uuid, const FilesystemState& state,
               std::map<std::string, FilesystemState>& states, StepResult& result) {
    if (uuid.empty() || formatState(state) == formatState(states[uuid])) return true;
    const Result<void> written = writeState(stateDir, uuid, state);
    if (written) {
        states[uuid] = state;
        return true;
    }
    // A failed step's text says what failed; the state it could not keep changes nothing of that.
    if (result.outcome == Outcome::Failed) return false;
    result.text += (result.text.empty() ? "" : "; ") + std::string("its state could not be kept: ") + written.message();
    // A problem found keeps its outcome, as it matters more than the failed write; only Done turns
    // into Failed.
    if (result.outcome == Outcome::Done) result.outcome = Outcome::Failed;
    return false;
}

// Without a list nothing is touched. A failure to keep one is only complained of and leaves the
// step's result as it was.
void keepDamagedFilesOf(const std::string& stateDir, const PlannedStep& step, const StepResult& result) {
    if (!result.damagedFiles || step.uuid.empty()) return;
    if (const Result<void> kept = keepDamagedFiles(stateDir, step.uuid, *result.damagedFiles); !kept)
        complain(escapeTarget(step.target) +
                 ": the damaged files could not be kept for root's status: " + kept.message());
}

Result<void> clearFinding(const std::string& stateDir, const std::string& uuid,
                          std::map<std::string, FilesystemState>& states) {
    if (!states[uuid].problemFound) return {};
    // Works on a copy, so after a failed write the map still shows the problem, as the folder
    // does. The step records are left alone.
    FilesystemState cleared = states[uuid];
    cleared.problemFound = false;
    if (Result<void> written = writeState(stateDir, uuid, cleared); !written) return written;
    states[uuid] = cleared;
    return {};
}

}  // namespace disks
