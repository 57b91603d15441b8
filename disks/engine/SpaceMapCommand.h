#pragma once

// `tidewick-disks map MOUNT`: makes the space map of one filesystem the plan
// maintains, as the check and the optimiser make it after their work.

#include <string>
#include <sys/types.h>
#include <vector>

namespace disks {

inline constexpr const char* kMapUsage = "usage: tidewick-disks map MOUNT";

// `words`: what follows "map". Gives the engine's exit code.
int runMapCommand(const std::vector<std::string>& words, uid_t realUid, bool service);

}  // namespace disks
