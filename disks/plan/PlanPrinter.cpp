/*
 * Turns planned steps into the text of --plan, in the order given, while counting what would run,
 * what is skipped and what is not shown for the closing line.
 */
#include "plan/PlanPrinter.h"

#include "wire/LineProtocol.h"

namespace disks {

std::vector<std::string> planLines(const std::vector<PlannedStep>& steps, bool details) {
    std::vector<std::string> lines;
    int wouldRun = 0, skipped = 0;
    Unshown unshown;
    for (const PlannedStep& step : steps) {
        if (isUnshown(step.planned) && !details) {
            unshown.add(step.planned);
            continue;
        }
        // An entry for a whole filesystem has no step name to print, yet it counts as skipped like
        // a single step.
        if (isLeftOut(step.planned)) {
            lines.push_back(skipLine(step.target, step.reason));
            ++skipped;
            continue;
        }
        const bool runs = step.planned == Planned::Runs;
        lines.push_back(planLine(step.target, step.name, runs, step.reason));
        ++(runs ? wouldRun : skipped);
    }
    lines.push_back(planSummaryLine(wouldRun, skipped, unshown));
    return lines;
}

}  // namespace disks
