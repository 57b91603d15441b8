#pragma once

// "--only UUID=...": the plan narrowed to the filesystems named, never widened.
// The plan is made as always, every gate judged as always; of it only the
// entries of those filesystems stay.

#include "model/Model.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace disks {

// The entries of `steps` whose filesystem has one of `uuids` (canonical, as
// parseSwitches gives them), and the health of the disks under them. A UUID that names no filesystem the plan
// maintains gives nothing, with one line in `error` naming it and why. The
// gates leave a filesystem's own facts unread, its UUID too: `deviceWithUuid`
// gives the device that the system's own names give a UUID ("" for none), so
// that the line can say which filesystem it is and which gate leaves it out.
std::optional<std::vector<PlannedStep>> keepOnly(const std::vector<PlannedStep>& steps,
                                                 const std::vector<Filesystem>& filesystems, const Config& config,
                                                 const std::vector<std::string>& uuids,
                                                 const std::function<std::string(const std::string&)>& deviceWithUuid,
                                                 std::string& error);

// The device that udev's /dev/disk/by-uuid link names, resolved; "" when there
// is none. Reads the link only, never the device.
std::string deviceOfUuidLink(const std::string& uuid, const std::string& devRoot = "/dev");
// The other way: the UUID whose link leads to `device`; "" when none does.
std::string uuidOfDeviceLink(const std::string& device, const std::string& devRoot = "/dev");

}  // namespace disks
