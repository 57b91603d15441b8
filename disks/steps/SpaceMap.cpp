#include "steps/SpaceMap.h"

#include "base/FileDescriptor.h"
#include "steps/FileDefrag.h"
#include "wire/Complain.h"
#include "kernel/SpaceMapCells.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace disks {

namespace {

// A map of a 1 TiB filesystem takes well under a second; this bounds a
// filesystem with millions of free fragments.
constexpr auto kMapTime = std::chrono::seconds(2);

SpaceMap noPicture(const std::string& reason, std::time_t now) {
    SpaceMap map;
    map.reason = reason;
    map.made = now;
    return map;
}

bool isExt(const std::string& type) { return type == "ext2" || type == "ext3" || type == "ext4"; }

// The size of the block device under the filesystem, from sysfs (in 512-byte sectors).
std::uint64_t blockDeviceBytes(unsigned major, unsigned minor) {
    std::ifstream file("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor) + "/size");
    std::uint64_t sectors = 0;
    if (!(file >> sectors)) return 0;
    return sectors * 512;
}

}  // namespace

SpaceMap readSpaceMap(const Filesystem& filesystem, std::time_t now) {
    return readSpaceMap(filesystem, now, Clock::now() + kMapTime);
}

SpaceMap readSpaceMap(const Filesystem& filesystem, std::time_t now, Clock::time_point deadline) {
    const std::string& type = filesystem.fsType;
    if (!filesystem.mount) return noPicture("not mounted: the space map is read from a mounted filesystem", now);
    if (type == "vfat" || type == "msdos" || type == "exfat")
        return noPicture("FAT filesystems give no space map", now);
    if (!isExt(type) && type != "xfs" && type != "btrfs") return noPicture(type + " gives no space map", now);

    const MountEntry& mount = *filesystem.mount;
    const UniqueFd folder(::open(mount.target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int fd = folder.get();
    if (!folder) return noPicture(std::string("the mount point cannot be opened: ") + std::strerror(errno), now);
    // Something mounted over it since the table was read is not this filesystem.
    // A btrfs subvolume has a device number of its own: its filesystem's type tells instead.
    struct stat status {};
    struct statfs kind {};
    const bool same = type == "btrfs" ? ::fstatfs(fd, &kind) == 0 && kind.f_type == BTRFS_SUPER_MAGIC
                                      : ::fstat(fd, &status) == 0 && ::major(status.st_dev) == mount.major &&
                                            ::minor(status.st_dev) == mount.minor;
    if (!same) return noPicture("the mount point no longer holds this filesystem", now);
    SpaceMap map;
    if (type == "btrfs") {
        map = readBtrfsMap(fd, now, deadline);
    } else {
        const std::uint64_t deviceBytes = blockDeviceBytes(mount.major, mount.minor);
        map = deviceBytes ? readFsmapMap(fd, deviceBytes, now, deadline)
                          : noPicture("the size of its device cannot be read", now);
    }
    return map;
}

Result<void> writeSpaceMap(const std::string& stateDir, const std::string& uuid, const SpaceMap& map, bool before) {
    const std::string path = spaceMapPath(stateDir, uuid, before);
    if (path.empty()) return Failure{0, "no usable UUID to keep the map by"};
    // A name of its own for each write: two engines may map one filesystem
    // at the same time, and neither may write into the other's file.
    return replaceFile(path, "", formatSpaceMap(map));
}

FragmentedExtents* SpaceMapKeeper::beforeStep(const PlannedStep& step) {
    if (step.uuid.empty() || !step.filesystem) return nullptr;
    const bool first = !worked_.count(step.uuid);
    Worked& worked = worked_[step.uuid];
    if (first) {
        worked.filesystem = step.filesystem;
        if (tool_ == Tool::Optimise && step.filesystem->mount)
            worked.before = readSpaceMap(*step.filesystem, std::time(nullptr));
    }
    // FIEMAP gives ext4 and xfs extents where the device has them; a btrfs
    // extent's address is in its own space across its devices, not the map's.
    const std::string& type = step.filesystem->fsType;
    return type == "ext2" || type == "ext3" || type == "ext4" || type == "xfs" ? &worked.marks : nullptr;
}

void SpaceMapKeeper::afterRun() {
    for (auto& [uuid, worked] : worked_) {
        // An unmounted filesystem keeps the picture of when it was last mounted.
        if (!worked.filesystem->mount && ::access(spaceMapPath(stateDir_, uuid).c_str(), F_OK) == 0) continue;
        // The picture after the work shows what the kernel keeps once the
        // journal is committed: blocks the moves freed are free only then.
        if (worked.filesystem->mount) commitFilesystem(worked.filesystem->mount->target);
        SpaceMap after = readSpaceMap(*worked.filesystem, std::time(nullptr));
        if (after.source == "getfsmap") {
            if (const auto now = worked.marks.now()) markRanges(after, *now);
            if (worked.before && worked.before->source == "getfsmap" && worked.marks.first())
                markRanges(*worked.before, *worked.marks.first());
        }
        Result<void> keptBefore;
        if (worked.before && worked.before->hasPicture() && !worked.before->sameCells(after))
            keptBefore = writeSpaceMap(stateDir_, uuid, *worked.before, true);
        const Result<void> keptAfter = writeSpaceMap(stateDir_, uuid, after, false);
        for (const Result<void>* kept : {&std::as_const(keptBefore), &keptAfter})
            if (!*kept) complain("the space map of the filesystem " + uuid + " could not be kept: " + kept->message());
    }
}

}  // namespace disks
