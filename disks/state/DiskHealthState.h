#pragma once

// The kept health of each disk, one small file per disk in the state folder,
// "disk-<kernel name>.health" by the name sysfs gives the disk (never by its
// device path), replaced whole as the filesystems' states are.
// Any user may read it (0644): figures, the model and the serial only.

#include "base/Result.h"
#include "model/DiskRecord.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace disks {

// "<stateDir>/disk-sda.health" for the disk whose kernel name is "sda";
// empty for a name a file cannot safely be named by.
std::string diskHealthPath(const std::string& stateDir, const std::string& kernelName);

std::string formatDiskRecord(const DiskRecord& record);
// Lines it does not understand are left out; nothing without a device line.
std::optional<DiskRecord> parseDiskRecord(const std::string& text);

// What was kept of the disk of that kernel name at `device`; nothing when no
// check has kept one, or the one kept names another device.
std::optional<DiskRecord> readDiskRecord(const std::string& stateDir, const std::string& kernelName,
                                         const std::string& device);
Result<void> writeDiskRecord(const std::string& stateDir, const std::string& kernelName, const DiskRecord& record);

// The kept records of these disks, in their order, each by its kernel name in
// `names`, leaving out those without one.
std::vector<DiskRecord> readDiskRecords(const std::string& stateDir, const std::vector<std::string>& devices,
                                        const std::map<std::string, std::string>& names);

}  // namespace disks
