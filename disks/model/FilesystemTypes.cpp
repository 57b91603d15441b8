#include "model/FilesystemTypes.h"

#include <libmount.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace disks {

namespace {

constexpr std::array<std::string_view, 6> kHandledTypes = {"ext2", "ext3", "ext4", "btrfs", "xfs", "vfat"};

// Shared and parallel cluster filesystems that libmount does not count as
// network ones: their blocks may be another machine's to change at any time.
constexpr std::array<std::string_view, 9> kClusterTypes = {"ceph",   "coda", "lustre", "davfs", "orangefs",
                                                           "beegfs", "gpfs", "ocfs2",  "gfs2"};

bool listed(const auto& types, const std::string& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

bool isHandledType(const std::string& type) { return listed(kHandledTypes, type); }

bool isExtType(const std::string& type) { return type == "ext2" || type == "ext3" || type == "ext4"; }

bool isFuseType(const std::string& type) { return type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0; }

bool isNetworkType(const std::string& type) {
    if (type.empty() || isFuseType(type)) return false;
    return mnt_fstype_is_netfs(type.c_str()) == 1 || listed(kClusterTypes, type);
}

}  // namespace disks
