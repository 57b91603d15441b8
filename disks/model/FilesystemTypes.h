#pragma once

// What a filesystem type from the mount table or libblkid is, in one place.
// A new filesystem type the engine maintains is added to isHandledType here,
// to the planner's steps for it and to a steps file of its own.

#include <string>

namespace disks {

// The types the engine has steps for: ext2/3/4, btrfs, xfs, vfat.
bool isHandledType(const std::string& type);
bool isExtType(const std::string& type);

// Served by another machine (libmount's list, and the cluster filesystems it
// does not name). A FUSE type is a FUSE filesystem even when it reaches out.
bool isNetworkType(const std::string& type);
bool isFuseType(const std::string& type);

}  // namespace disks
