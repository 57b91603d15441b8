#pragma once

// What an ext2/3/4 superblock tells the engine (its UUID and error record),
// read through e2fsprogs' own library: no tool is started for it, so that
// reading it at every run costs a superblock read and nothing more.

#include <cstdint>
#include <optional>
#include <string>

namespace disks {

struct Ext4Superblock {
    std::string uuid;              // as libblkid writes it; empty when the superblock has none
    std::uint64_t errorCount = 0;  // the superblock's error count
    bool stateHasErrors = false;   // "with errors": the next mount checks it in full
};

// Nothing when the device cannot be opened or holds no ext2/3/4 superblock.
std::optional<Ext4Superblock> readExt4Superblock(const std::string& devicePath);

}  // namespace disks
