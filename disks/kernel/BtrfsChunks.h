#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace disks {

// How many chunks (block groups) the btrfs filesystem mounted at `mountPoint`
// has allocated, from its chunk tree; what a balance gives back is the fall in this.
std::optional<std::uint64_t> countBtrfsChunks(const std::string& mountPoint);

}  // namespace disks
