#pragma once

// The --plan output: one line per step or per filesystem left out, then the
// closing "Plan:" line. Pseudo filesystems and mounts not included get a line
// only with `details`; otherwise the closing line counts them.

#include "model/Model.h"

#include <string>
#include <vector>

namespace disks {

std::vector<std::string> planLines(const std::vector<PlannedStep>& steps, bool details = false);

}  // namespace disks
