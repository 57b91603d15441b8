/*
 * Tells heavy steps from light ones and turns a run's results into its exit code.
 */
#include "Model.h"

namespace disks {

bool isHeavy(StepKind kind) {
    switch (kind) {
    case StepKind::BtrfsScrub:
    case StepKind::XfsOnlineScrub:
    case StepKind::Ext4Defrag:
    case StepKind::BtrfsDefrag:
    case StepKind::XfsFsr:
    case StepKind::BtrfsBalance: return true;
    default: return false;
    }
}

// The order of the tests is the ranking: a run that found a problem and was then stopped gives
// Stopped.
int runExitCode(bool problemFound, bool stepFailed, bool stopped) {
    if (stopped) return ExitCode::Stopped;
    if (stepFailed) return ExitCode::StepFailed;
    if (problemFound) return ExitCode::ProblemFound;
    return ExitCode::AllDone;
}

}  // namespace disks
