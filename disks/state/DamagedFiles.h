#pragma once

// The files that hold blocks a check could not correct, as the kernel named
// them: paths below a mount point, so kept for root alone, in the private
// folder of the state ("fs-<uuid>.damaged"), for root's `status`.

#include <string>
#include <vector>

namespace disks {

// Replaces the list; an empty list removes it. False, with the reason in `error`, when it could not be kept.
bool keepDamagedFiles(const std::string& stateDir, const std::string& uuid, const std::vector<std::string>& paths,
                      std::string& error);

// The list as kept; nothing when there is none or it cannot be read (any user but root).
std::vector<std::string> readDamagedFiles(const std::string& stateDir, const std::string& uuid);

}  // namespace disks
