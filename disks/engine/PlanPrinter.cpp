/*
 * Turns planned steps into the lines of a plan and counts them for the closing line.
 */
#include "PlanPrinter.h"

#include "Output.h"

namespace disks {

std::vector<std::string> planLines(const std::vector<PlannedStep>& steps) {
    std::vector<std::string> lines;
    int wouldRun = 0, skipped = 0;
    for (const PlannedStep& step : steps) {
        // An empty name stands for a whole filesystem left out: one line and one skip.
        if (step.name.empty()) {
            lines.push_back(skipLine(step.target, step.reason));
            ++skipped;
            continue;
        }
        lines.push_back(planLine(step.target, step.name, step.kind.has_value(), step.reason));
        // A step without a kind will not run, so it counts as skipped, in step with the wording of
        // its line.
        ++(step.kind ? wouldRun : skipped);
    }
    lines.push_back(planSummaryLine(wouldRun, skipped));
    return lines;
}

}  // namespace disks
