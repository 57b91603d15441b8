#pragma once

// The filesystem type and UUID that libblkid reads from a device's superblock,
// and the device that holds a UUID: the one place the engine asks libblkid.

#include <optional>
#include <string>

namespace disks {

struct SuperblockIds {
    std::string type;  // "ext4", "btrfs", "vfat" ...
    std::string uuid;  // empty when the filesystem has none (a cleared or an all-zero one)
};

// From a device (or an image file) open for reading. Nothing when libblkid
// finds no filesystem there, finds more than one, or cannot read it.
std::optional<SuperblockIds> readSuperblockIds(int fd);
// The same for a device path, opened read-only and without blocking for it.
std::optional<SuperblockIds> readSuperblockIds(const std::string& devicePath);

// The device path that holds the filesystem with this UUID; "" when none does.
std::string deviceWithUuid(const std::string& uuid);

}  // namespace disks
