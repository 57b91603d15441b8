#include "steps/RunSteps.h"

#include "plan/DamagedFiles.h"
#include "steps/FilesystemLocks.h"
#include "plan/LineProtocol.h"
#include "plan/StepTraits.h"
#include "plan/Power.h"
#include "steps/SpaceMap.h"
#include "plan/Results.h"
#include "plan/State.h"
#include "steps/Steps.h"
#include "steps/StopSignals.h"

#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace disks {

namespace {

constexpr auto kPowerCheckEvery = std::chrono::seconds(2);

// Nobody may have mounted or opened the device since it was planned.
bool stillFree(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The step's stop conditions: a signal always; the battery for a heavy step
// when the config asks for mains power.
class StopWatch {
public:
    StopWatch(bool watchPower) : watchPower_(watchPower) {}
    StopReason operator()() {
        if (stopRequested()) return StopReason::Signal;
        if (!watchPower_) return StopReason::None;
        const auto now = Clock::now();
        if (now >= nextPowerCheck_) {
            nextPowerCheck_ = now + kPowerCheckEvery;
            onBattery_ = readPowerSource() == PowerSource::Battery;
        }
        return onBattery_ ? StopReason::Battery : StopReason::None;
    }

private:
    bool watchPower_;
    bool onBattery_ = false;
    Clock::time_point nextPowerCheck_ = Clock::now();
};

void sayOnStderr(const std::string& text) {
    const std::string line = text + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

// What a user's `status` cannot read for itself, as the probes found it.
void keepKnownFacts(const FilesystemFacts& facts, FilesystemState& state) {
    if (facts.btrfsHasSnapshots) state.knownSnapshots = facts.btrfsHasSnapshots;
    if (facts.btrfsQuotasOn) state.knownQuotas = facts.btrfsQuotasOn;
    if (facts.xfsReflink) state.knownReflink = facts.xfsReflink;
    if (facts.xfsOnlineScrubInKernel) state.knownXfsOnlineScrub = facts.xfsOnlineScrubInKernel;
}

struct CheckTally {
    bool allClean = true;
};

}  // namespace

int runSteps(const std::vector<PlannedStep>& steps, const RunSettings& settings,
             std::map<std::string, FilesystemState>& states, Report& report) {
    FilesystemLocks locks(settings.stateDir);
    const std::time_t runStarted = std::time(nullptr);
    Counts counts;
    Unshown unshown;
    bool problem = false, failure = false, stopped = false, notChecked = false;
    std::map<std::string, CheckTally> checks;
    SpaceMapKeeper spaceMaps(settings.stateDir, settings.tool);

    int total = 0;
    for (const PlannedStep& step : steps)
        if (step.planned == Planned::Runs) ++total;
    int index = 0;

    auto finishLine = [&](const PlannedStep& step, Outcome outcome, const std::string& text) {
        report.line(stepLine(step.target, step.name, outcome, text));
        counts.add(outcome);
    };

    for (const PlannedStep& step : steps) {
        if (isUnshown(step.planned) && !settings.details) {
            unshown.add(step.planned);
            continue;
        }
        if (isLeftOut(step.planned)) {
            report.line(skipLine(step.target, step.reason));
            counts.add(Outcome::Skipped);
            continue;
        }
        if (step.planned == Planned::Skipped) {
            finishLine(step, Outcome::Skipped, step.reason);
            continue;
        }
        ++index;
        const StepKind kind = step.kind;
        const Filesystem& filesystem = *step.filesystem;
        if (stopped || stopRequested()) {
            stopped = true;
            finishLine(step, Outcome::Skipped, "the run was stopped");
            continue;
        }
        const std::string lockKey = step.uuid.empty() ? filesystem.device.devicePath : step.uuid;
        std::string lockError;
        const bool lockedBefore = locks.holds(lockKey);
        const LockResult lock = locks.take(lockKey, lockError);
        if (lock == LockResult::Busy) {
            // A check that could not look is never taken for one that found nothing.
            if (settings.tool == Tool::Check) {
                finishLine(step, Outcome::Skipped, "another engine is working on this filesystem; not checked");
                ++counts.notChecked;
                notChecked = true;
            } else {
                finishLine(step, Outcome::Skipped, "another engine is working on this filesystem");
            }
            continue;
        }
        if (lock == LockResult::Failed) {
            finishLine(step, Outcome::Failed, lockError);
            failure = true;
            continue;
        }
        // Another engine may have finished with it since the plan was read:
        // its record is the one to build on, never overwritten by an older copy.
        if (!lockedBefore && !step.uuid.empty()) states[step.uuid] = readState(settings.stateDir, step.uuid);
        const bool heavy = isHeavy(kind);
        if (heavy && settings.mainsOnly && readPowerSource() == PowerSource::Battery) {
            finishLine(step, Outcome::Skipped, "on battery power: heavy steps run on mains only");
            continue;
        }
        if (traitsOf(kind).onUnmounted && !stillFree(filesystem.device.devicePath)) {
            finishLine(step, Outcome::Skipped, "in use: it cannot be opened exclusively");
            continue;
        }

        report.event(eventStep(index, total, step.name, step.target));
        report.event(eventBusy());

        FilesystemState state = step.uuid.empty() ? FilesystemState{} : states[step.uuid];
        StopWatch watch(heavy && settings.mainsOnly);
        StepContext context(step, filesystem, state);
        context.now = std::time(nullptr);
        context.deadline =
            Clock::now() + (step.budgetSeconds
                                ? std::chrono::seconds(*step.budgetSeconds)
                                : std::chrono::duration_cast<std::chrono::seconds>(kUnbudgetedStepLimit));
        context.mountPoints = &settings.mountPoints;
        context.afterReadingFolder = settings.afterReadingFolder;
        context.shouldStop = [&watch] { return watch(); };
        context.detail = [&report](const std::string& line) { report.detail(line); };
        // A step over many files would otherwise send an event per file.
        double lastPercent = -1;
        // At most one a second: the window shows the count, not every file.
        Clock::time_point lastFiles{};
        context.files = [&report, &lastFiles](std::uint64_t done, std::uint64_t total) {
            const auto now = Clock::now();
            if (done + 1 < total && now - lastFiles < std::chrono::seconds(1)) return;
            lastFiles = now;
            report.event(eventFiles(done, total));
        };
        context.percent = [&report, &lastPercent](double percent) {
            if (percent < 100 && lastPercent >= 0 && percent - lastPercent < 0.5 && percent >= lastPercent) return;
            lastPercent = percent;
            report.event(eventPercent(percent));
        };

        context.fragmentedExtents = spaceMaps.beforeStep(step);
        StepResult result = runStep(kind, context);
        if (result.outcome == Outcome::ProblemFound) state.problemFound = true;
        // Kept beside the state, in one write with it, for `status` and the windows.
        StepRecord& record = state.results[step.name];
        record.run = runStarted;
        record.when = context.now;
        record.outcome = result.outcome;
        record.text = keptText(result.text, step.target);
        record.figures = result.figures;
        keepKnownFacts(filesystem.facts, state);
        state.knownDevice = filesystem.device.devicePath;
        state.knownMount = filesystem.mount ? filesystem.mount->target : std::string();

        // A step that changed nothing of the state (a check that found all as it
        // was) writes nothing: a run with nothing due costs no write and no flush.
        if (!step.uuid.empty() && formatState(state) != formatState(states[step.uuid])) {
            std::string writeError;
            if (writeState(settings.stateDir, step.uuid, state, writeError)) {
                states[step.uuid] = state;
            } else if (result.outcome != Outcome::Failed) {
                result.text +=
                    (result.text.empty() ? "" : "; ") + std::string("its state could not be kept: ") + writeError;
                if (result.outcome == Outcome::Done) result.outcome = Outcome::Failed;
            }
        }
        std::string damageError;
        if (result.damagedFiles && !step.uuid.empty() &&
            !keepDamagedFiles(settings.stateDir, step.uuid, *result.damagedFiles, damageError))
            sayOnStderr("tidewick-disks: " + escapeTarget(step.target) +
                        ": the damaged files could not be kept for root's status: " + oneLine(damageError));
        finishLine(step, result.outcome, result.text);

        if (result.outcome == Outcome::ProblemFound) problem = true;
        if (result.outcome == Outcome::Failed) failure = true;
        if (result.stopped == StopReason::Signal) stopped = true;
        if (settings.tool == Tool::Check && !step.uuid.empty()) {
            CheckTally& tally = checks[step.uuid];
            const bool clean = result.outcome == Outcome::Done && result.stopped == StopReason::None;
            tally.allClean = tally.allClean && clean;
        }
    }

    // A check that ran whole and found nothing clears an earlier finding, so
    // that the optimiser may work on the filesystem again.
    if (!stopped) {
        for (const auto& [uuid, tally] : checks) {
            if (!tally.allClean || !states[uuid].problemFound) continue;
            FilesystemState cleared = states[uuid];
            cleared.problemFound = false;
            std::string writeError;
            if (writeState(settings.stateDir, uuid, cleared, writeError)) states[uuid] = cleared;
        }
    }

    spaceMaps.afterRun();
    report.line(summaryLine(counts, unshown));
    // A check that could not look at a filesystem did not find it clean.
    return runExitCode(problem, failure || notChecked, stopped);
}

}  // namespace disks
