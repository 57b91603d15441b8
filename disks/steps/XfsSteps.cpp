// The steps for xfs.

#include "Steps.h"
#include "TextScan.h"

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
    int seconds = kFsrDefaultSeconds;
    if (context.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(*context.deadline - Clock::now()).count();
        seconds = static_cast<int>(std::max<long long>(1, left));
    }
    int reorganised = 0;
    // A file xfs_fsr has finished is whole, and an ended run leaves the rest
    // as it was: the engine ends it at the bound as well.
    const auto bound = Clock::now() + std::chrono::seconds(seconds);
    const ToolResult fsr = runForStep(
        context, {"xfs_fsr", "-v", "-t", std::to_string(seconds), "--", context.mountPoint()},
        [&reorganised](const std::string& line) {
            if (line.find("extents before:") != std::string::npos) ++reorganised;
            return true;
        },
        {}, std::chrono::milliseconds(3000), bound, false);
    if (fsr.stopped != StopReason::None) return stoppedResult(fsr.stopped);
    if (!fsr.exitedWith(0)) return failedResult(fsr);
    return {Outcome::Done, std::to_string(reorganised) + (reorganised == 1 ? " file" : " files") + " reorganised",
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
