// The steps for vfat: only the read-only check of an unmounted device; no
// tool checks or defragments it while mounted.

#include "steps/Steps.h"

namespace disks {

StepResult runFsckFatReadOnly(StepContext& context) {
    // -n: check without changing anything, asking nothing.
    const ToolResult check = runForStep(context, {"fsck.fat", "-n", "--", context.device()});
    if (auto stopped = whenStopped(check.stopped)) return *stopped;
    if (check.exitedWith(0)) return doneResult("no errors found");
    if (check.exitedWith(1))
        return problemResult(FindingKind::Damage,
                             "fsck.fat found errors; repair it with fsck.fat while it is unmounted")
            .withFigure("repair", "fsck.fat");
    return failedResultWithoutNames(check);
}

}  // namespace disks
