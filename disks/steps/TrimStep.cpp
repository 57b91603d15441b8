// Trim: tell the device which blocks the filesystem no longer uses.

#include "steps/Steps.h"
#include "kernel/TextScan.h"
#include "model/Words.h"

namespace disks {

StepResult runTrim(StepContext& context) {
    std::optional<std::uint64_t> trimmed;
    // "<mount point>: 1.2 GiB (1288490188 bytes) trimmed": the number in brackets,
    // read from the end, since the mount point may hold anything.
    const auto readTrimmed = [&trimmed](const std::string& line) {
        const size_t end = line.rfind(" bytes) trimmed");
        const size_t open = end == std::string::npos ? end : line.rfind('(', end);
        if (open != std::string::npos) trimmed = parseNumber(line.substr(open + 1, end - open - 1));
        return true;
    };
    const ToolResult trim = runForStep(context, {"fstrim", "-v", "--", context.mountPoint()},
                                       StepToolOptions().seeingLines(readTrimmed).withoutBudget());
    if (auto stopped = whenStopped(trim.stopped)) return *stopped;
    if (!trim.exitedWith(0) || !trimmed) return failedResult(trim);
    context.state.lastTrim = context.now;
    StepResult done = doneResult(iecBytes(*trimmed) + " trimmed");
    done.figures.bytesTrimmed = trimmed;
    return done;
}

}  // namespace disks
