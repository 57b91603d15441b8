#pragma once

// What a run keeps of each step in its filesystem's state, as soon as the
// step ends: its record and the probes' facts, in one write with the state;
// the files a check found damaged, for root's `status`.

#include "base/Result.h"
#include "model/Model.h"
#include "steps/StepResults.h"

#include <ctime>
#include <map>
#include <string>

namespace disks {

// Marks a problem found, and keeps the step's record (a check's step that
// stopped before its end as not run) (for `status` and the
// windows) and what the probes read that a user's `status` cannot read itself.
void recordStep(const PlannedStep& step, const StepResult& result, std::time_t runStarted, std::time_t began,
                FilesystemState& state);

// Keeps a check's step that did not run (or not to its end) as not run, and
// why: what it found when it last ran stays, and so does any finding.
void recordNotRun(const PlannedStep& step, NotRun notRun, const std::string& why, std::time_t runStarted,
                  FilesystemState& state);

// Writes the state when the step changed it, and from then on builds on it. A
// step that changed nothing (a check that found all as it was) writes nothing:
// a run with nothing due costs no write and no flush. A state that cannot be
// written leaves the step not wholly done: its text says so, and a done step
// has failed. False when it could not be written.
bool keepState(const std::string& stateDir, const std::string& uuid, const FilesystemState& state,
               std::map<std::string, FilesystemState>& states, StepResult& result);

// The damaged files a check named; one that cannot be kept is said on stderr
// and fails nothing.
void keepDamagedFilesOf(const std::string& stateDir, const PlannedStep& step, const StepResult& result);

// A check that ran whole and found nothing clears an earlier finding, so
// that the optimiser may work on the filesystem again; fails when the
// cleared state could not be written.
Result<void> clearFinding(const std::string& stateDir, const std::string& uuid,
                          std::map<std::string, FilesystemState>& states);

}  // namespace disks
