// The steps for vfat: only the read-only check of an unmounted device; no
// tool checks or defragments it while mounted.

#include "steps/Steps.h"

namespace disks {

StepResult runFsckFatReadOnly(StepContext& context) {
    // -n: check without changing anything, asking nothing.
    const ToolResult check = runForStep(context, {"fsck.fat", "-n", "--", context.device()});
    if (check.stopped != StopReason::None) return stoppedResult(check.stopped);
    if (check.exitedWith(0)) return {Outcome::Done, "no errors found", StopReason::None};
    if (check.exitedWith(1))
        return {Outcome::ProblemFound, "fsck.fat found errors; repair it with fsck.fat while it is unmounted",
                StopReason::None};
    return failedResultWithoutNames(check);
}

}  // namespace disks
