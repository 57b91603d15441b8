#pragma once

// The --plan output: one line per step or per filesystem left out, then the
// closing "Plan:" line.

#include "Model.h"

#include <string>
#include <vector>

namespace disks {

std::vector<std::string> planLines(const std::vector<PlannedStep>& steps);

}  // namespace disks
