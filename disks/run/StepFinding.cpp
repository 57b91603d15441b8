#include "run/StepFinding.h"

namespace disks {

namespace {

std::optional<FindingKind> kindOf(const StepResult& result) {
    switch (result.outcome) {
    // A problem without a kind of its own is taken as the graver one.
    case Outcome::ProblemFound: return result.problemKind.value_or(FindingKind::Damage);
    case Outcome::Failed: return FindingKind::Failed;
    case Outcome::Stopped: return FindingKind::Stopped;
    case Outcome::Skipped:
        if (result.notChecked) return FindingKind::NotChecked;
        return std::nullopt;
    case Outcome::Done: break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Finding> findingOf(const PlannedStep& step, const StepResult& result) {
    // A filesystem left out as a whole has no step: whatever its name, it finds nothing.
    if (isLeftOut(step.planned) || step.name.empty()) return std::nullopt;
    const std::optional<FindingKind> kind = kindOf(result);
    if (!kind) return std::nullopt;
    Finding finding;
    finding.kind = *kind;
    finding.target = step.target;
    finding.uuid = step.uuid;
    finding.step = step.name;
    finding.figures = result.findingFigures;
    return finding;
}

}  // namespace disks
