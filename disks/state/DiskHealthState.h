#pragma once

// The kept health of each disk, one small file per disk in the state folder,
// "disk-<kernel name>.health", replaced whole as the filesystems' states are.
// Any user may read it (0644): figures, the model and the serial only.

#include "model/DiskRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace disks {

// "<stateDir>/disk-sda.health" for "/dev/sda"; empty for a device whose name
// is not one a file can safely be named by.
std::string diskHealthPath(const std::string& stateDir, const std::string& device);

std::string formatDiskRecord(const DiskRecord& record);
// Lines it does not understand are left out; nothing without a device line.
std::optional<DiskRecord> parseDiskRecord(const std::string& text);

// Nothing when no check has kept one.
std::optional<DiskRecord> readDiskRecord(const std::string& stateDir, const std::string& device);
bool writeDiskRecord(const std::string& stateDir, const DiskRecord& record, std::string& error);

// The kept records of these disks, in their order, leaving out those without one.
std::vector<DiskRecord> readDiskRecords(const std::string& stateDir, const std::vector<std::string>& devices);

}  // namespace disks
