#include "kernel/FileScan.h"

namespace disks {

std::unique_ptr<FileScan> openFileScan(const ScanTarget& target, std::string& why) {
    if (target.fsType == "ext2" || target.fsType == "ext3" || target.fsType == "ext4") return openExt4Scan(target, why);
    if (target.fsType == "xfs") return openXfsScan(target, why);
    if (target.fsType == "btrfs") return openBtrfsScan(target, why);
    return nullptr;
}

}  // namespace disks
