#pragma once

// The files that hold blocks a check could not correct, as the kernel named
// them: paths below a mount point, so kept for root alone, in the private
// folder of the state ("fs-<uuid>.damaged"), for root's `status`.

#include "base/Result.h"

#include <string>
#include <vector>

namespace disks {

// Replaces the list; an empty list removes it.
Result<void> keepDamagedFiles(const std::string& stateDir, const std::string& uuid,
                              const std::vector<std::string>& paths);

// The list as kept; empty when there is none. Any user but root fails with
// EACCES: the names are root's alone.
Result<std::vector<std::string>> readDamagedFiles(const std::string& stateDir, const std::string& uuid);

}  // namespace disks
