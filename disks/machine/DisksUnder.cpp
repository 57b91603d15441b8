/*
 * Completes each filesystem in place: first its list of disks, then the health records looked up
 * by that list.
 */
#include "machine/DisksUnder.h"

#include "machine/DeviceFacts.h"
#include "state/DiskHealthState.h"

#include <algorithm>

namespace disks {

void addDisksAndHealth(std::vector<Filesystem>& filesystems, const std::string& stateDir, const std::string& sysRoot) {
    for (Filesystem& filesystem : filesystems) {
        std::vector<std::string>& disks = filesystem.device.disks;
        // A btrfs can span several devices, so sysfs is asked by its fsid; a disk already listed
        // is not added twice.
        if (filesystem.fsType == "btrfs")
            for (const std::string& disk :
                 btrfsDisks(filesystem.facts.btrfsFsid, sysRoot, &filesystem.device.diskNames))
                if (std::find(disks.begin(), disks.end(), disk) == disks.end()) disks.push_back(disk);
        filesystem.diskRecords = readDiskRecords(stateDir, disks, filesystem.device.diskNames);
    }
}

}  // namespace disks
