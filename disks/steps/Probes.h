#pragma once

// Fill in what a filesystem tells of itself, before planning: its UUID, the
// error counters it keeps, free space, and the btrfs and xfs features that
// decide whether moving data is safe. Probes only read; a fact that cannot be
// read (not root, tool missing, odd output) stays empty, and the planner takes
// the cautious answer for it.

#include "model/Model.h"

#include <optional>
#include <string>

namespace disks {

void probeFilesystem(Filesystem& filesystem);

// The single facts, for the steps that read them again after their work.
std::optional<std::string> probeUuid(const std::string& devicePath);       // libblkid
std::optional<std::string> probeType(const std::string& devicePath);       // libblkid
std::optional<std::string> probeBtrfsFsid(const std::string& mountPoint);  // BTRFS_IOC_FS_INFO
std::optional<std::uint64_t> probeExt4Errors(const Filesystem& filesystem);
std::optional<std::uint64_t> probeBtrfsDeviceErrors(const std::string& mountPoint);
std::optional<bool> probeBtrfsSnapshots(const std::string& mountPoint);
std::optional<bool> probeBtrfsQuotas(const std::string& fsid);
std::optional<bool> probeBtrfsBalanceRunning(const std::string& mountPoint);
std::optional<bool> probeXfsReflink(const std::string& mountPoint);
// The same from the kernel alone (any user may ask it), without xfs_info: nothing when it does not answer.
std::optional<bool> kernelXfsReflink(const std::string& mountPoint);
std::optional<bool> probeXfsOnlineScrub(const std::string& mountPoint);
// The allocation groups of the xfs whose root folder `mountFd` is open on.
std::optional<std::uint32_t> probeXfsAgCount(int mountFd);

}  // namespace disks
