#include "run/StepProgress.h"

#include "wire/LineProtocol.h"

namespace disks {

void reportProgressOf(StepContext& context, Report& report) {
    context.detail = [&report](const std::string& line) { report.detail(line); };
    // At most one a second: the window shows the count, not every file; the last always.
    context.files = [&report, lastFiles = Clock::time_point{}](std::uint64_t done, std::uint64_t total) mutable {
        const auto now = Clock::now();
        if (done + 1 < total && now - lastFiles < std::chrono::seconds(1)) return;
        lastFiles = now;
        report.event(eventFiles(done, total));
    };
    // A step over many files would otherwise send an event per file: only a
    // step forward of half a percent, a step back, or the end.
    context.percent = [&report, lastPercent = -1.0](double percent) mutable {
        if (percent < 100 && lastPercent >= 0 && percent - lastPercent < 0.5 && percent >= lastPercent) return;
        lastPercent = percent;
        report.event(eventPercent(percent));
    };
}

}  // namespace disks
