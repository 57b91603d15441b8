#pragma once

// What sysfs tells of a block device: its kind, whether any disk under it can
// be unplugged, its medium and whether it can trim. The sysfs root is a
// parameter so that tests can build a device tree of their own.

#include "model/Model.h"

#include <optional>
#include <string>
#include <vector>

namespace disks {

struct DeviceNumber {
    unsigned major = 0, minor = 0;
    bool operator==(const DeviceNumber&) const = default;
};

// The facts of the block device major:minor, or nothing when sysfs does not
// know it as a block device.
std::optional<DeviceFacts> readDeviceFacts(DeviceNumber device, const std::string& sysRoot = "/sys");

// The block device a mount's source names ("/dev/sda1", "/dev/mapper/root",
// "/dev/disk/by-uuid/..."): through the device node under `devRoot` when there
// is one, else by its kernel name in sysfs. Nothing for a source that is not a
// block device ("server:/export", "tmpfs").
std::optional<DeviceNumber> deviceOfSource(const std::string& source, const std::string& sysRoot = "/sys",
                                           const std::string& devRoot = "/dev");

// The whole disks under each device of the btrfs filesystem `fsid`, as
// sysfs lists them (/sys/fs/btrfs/FSID/devices); each one's kernel name goes
// into `names` by its device path when given.
std::vector<std::string> btrfsDisks(const std::string& fsid, const std::string& sysRoot = "/sys",
                                    std::map<std::string, std::string>* names = nullptr);

// Whether sysfs knows major:minor as a block device.
bool isKnownBlockDevice(DeviceNumber device, const std::string& sysRoot = "/sys");

}  // namespace disks
