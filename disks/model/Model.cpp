/*
 * Tests the most serious result first, so a stopped run that found a problem gives Stopped.
 */
#include "model/Model.h"

namespace disks {

int runExitCode(bool problemFound, bool stepFailed, bool stopped) {
    if (stopped) return ExitCode::Stopped;
    if (stepFailed) return ExitCode::StepFailed;
    if (problemFound) return ExitCode::ProblemFound;
    return ExitCode::AllDone;
}

}  // namespace disks
