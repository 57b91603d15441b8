#pragma once

// The kernel's log from a point on, as /dev/kmsg gives it to root: the btrfs
// scrub names there each block it could not correct, and the file that holds it.

#include "base/FileDescriptor.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace disks {

// Opened before a step, read after it: only the messages in between.
class KernelLog {
public:
    KernelLog();

    bool readable() const { return fd_.valid(); }
    // The messages since it was opened (or since the last call), without their prefix.
    std::vector<std::string> newMessages();

private:
    UniqueFd fd_;
};

// What a scrub's messages tell of one filesystem's damage.
struct ScrubDamage {
    std::set<std::uint64_t> blocks;  // the logical addresses that could not be corrected
    std::set<std::string> paths;     // the files that hold them, as the kernel names them (below the mount point)
};

// From the messages of the btrfs on `kernelName` ("loop5") or `devicePath` ("/dev/loop5").
ScrubDamage readScrubDamage(const std::vector<std::string>& messages, const std::string& kernelName,
                            const std::string& devicePath);

}  // namespace disks
