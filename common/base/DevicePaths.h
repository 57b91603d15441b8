#pragma once

// The path in /dev of a block device the kernel knows, from its folder in
// sysfs: the one rule both the engine's device facts and the ext2/3/4 scan's
// choice of the device to read follow.

#include <string>
#include <sys/types.h>

namespace disks {

// `node`: the device's folder in sysfs (/sys/devices/..., or /sys/dev/block/MAJOR:MINOR
// which leads there). A device mapper's /dev/mapper/NAME, else /dev/ and the
// kernel's DEVNAME, else /dev/ and the folder's name with '!' for '/' (the
// kernel's cciss!c0d0 is /dev/cciss/c0d0); empty for a name that would lead
// out of /dev.
std::string devicePathOfNode(const std::string& node);

// The block device numbered `number`, by its folder in `sysRoot`; empty when
// the kernel has none of that number.
std::string blockDevicePath(dev_t number, const std::string& sysRoot = "/sys");

}  // namespace disks
