#pragma once

// The finding event of a step's result, made where its line is written, so
// that no step can end without one when its ending is a finding.

#include "wire/LineProtocol.h"
#include "model/Model.h"
#include "steps/StepResults.h"

#include <optional>

namespace disks {

// A problem found (its kind as the step gave it), a failure, a stop by a
// signal, or a check that could not look: a finding, with the step's
// target, UUID, name and figures. Nothing for a step done or skipped.
std::optional<Finding> findingOf(const PlannedStep& step, const StepResult& result);

}  // namespace disks
