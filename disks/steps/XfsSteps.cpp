// The steps for xfs.

#include "FileDefrag.h"
#include "Steps.h"

namespace disks {

namespace {

// xfs_fsr's own bound when it is given none: two hours.
constexpr int kFsrDefaultSeconds = 7200;

}  // namespace

StepResult runXfsOnlineScrub(StepContext& context) {
    // -n: check only, repair nothing.
    const ToolResult scrub = runForStep(context, {"xfs_scrub", "-n", "--", context.mountPoint()});
    if (scrub.stopped != StopReason::None) return stoppedResult(scrub.stopped);
    if (scrub.exitedWith(0)) return {Outcome::Done, "no errors found", StopReason::None};
    // xfs_scrub's bit 1: corruption found; bit 4: it could not finish.
    if (scrub.started && !scrub.signal && (scrub.exitCode & 1) && !(scrub.exitCode & 4))
        return {Outcome::ProblemFound, "xfs_scrub found corruption; repair it with xfs_repair while it is unmounted",
                StopReason::None};
    return failedResult(scrub);
}

StepResult runXfsFsr(StepContext& context) {
    // xfs_fsr tells nothing of its work on one filesystem: the figure comes
    // from the files' own extent maps, before and after.
    const auto files = findFragmentedFiles(context.mountPoint(), FileChoice{}, context.shouldStop);
    if (context.shouldStop) {
        if (const StopReason reason = context.shouldStop(); reason != StopReason::None) return stoppedResult(reason);
    }
    if (files.empty()) return {Outcome::Done, "no fragmented files", StopReason::None};

    int seconds = kFsrDefaultSeconds;
    if (context.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(*context.deadline - Clock::now()).count();
        seconds = static_cast<int>(std::max<long long>(1, left));
    }
    // A file xfs_fsr has finished is whole, and an ended run leaves the rest
    // as it was: the engine ends it at the bound as well, as xfs_fsr keeps -t
    // only when it walks every filesystem itself.
    const auto bound = Clock::now() + std::chrono::seconds(seconds);
    const ToolResult fsr =
        runForStep(context, {"xfs_fsr", "-v", "-t", std::to_string(seconds), "--", context.mountPoint()}, {}, {},
                   std::chrono::milliseconds(3000), bound, false);
    if (fsr.stopped != StopReason::None) return stoppedResult(fsr.stopped);
    if (!fsr.exitedWith(0)) return failedResult(fsr);
    std::uint64_t before = 0, after = 0;
    for (const FragmentedFile& file : files) {
        before += file.extents;
        after += countExtents(file.path, nullptr, true).value_or(file.extents);
    }
    return {Outcome::Done,
            std::to_string(files.size()) + (files.size() == 1 ? " fragmented file" : " fragmented files") +
                ", extents " + std::to_string(before) + " -> " + std::to_string(after),
            StopReason::None};
}

StepResult runXfsRepairReadOnly(StepContext& context) {
    const ToolResult check = runForStep(context, {"xfs_repair", "-n", "--", context.device()});
    if (check.stopped != StopReason::None) return stoppedResult(check.stopped);
    if (check.exitedWith(0)) return {Outcome::Done, "no errors found", StopReason::None};
    // With -n, exit code 1 means corruption was found.
    if (check.exitedWith(1))
        return {Outcome::ProblemFound, "xfs_repair found corruption; repair it with xfs_repair while it is unmounted",
                StopReason::None};
    return failedResult(check);
}

}  // namespace disks
