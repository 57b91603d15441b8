#pragma once

// Each filesystem's disks, each btrfs device's too, and what the last check
// kept of each: what the planner weighs (a failing disk holds heavy work
// back; a self-test is due) and what `status` tells.

#include "model/Model.h"

#include <string>
#include <vector>

namespace disks {

void addDisksAndHealth(std::vector<Filesystem>& filesystems, const std::string& stateDir,
                       const std::string& sysRoot = "/sys");

}  // namespace disks
