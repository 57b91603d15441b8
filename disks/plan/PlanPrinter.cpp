#include "plan/PlanPrinter.h"

#include "plan/LineProtocol.h"

namespace disks {

std::vector<std::string> planLines(const std::vector<PlannedStep>& steps, bool details) {
    std::vector<std::string> lines;
    int wouldRun = 0, skipped = 0;
    Unshown unshown;
    for (const PlannedStep& step : steps) {
        if (step.name.empty()) {
            if (step.unlisted != PlannedStep::Unlisted::No && !details) {
                unshown.add(step.unlisted);
                continue;
            }
            lines.push_back(skipLine(step.target, step.reason));
            ++skipped;
            continue;
        }
        lines.push_back(planLine(step.target, step.name, step.kind.has_value(), step.reason));
        ++(step.kind ? wouldRun : skipped);
    }
    lines.push_back(planSummaryLine(wouldRun, skipped, unshown));
    return lines;
}

}  // namespace disks
