/*
 * Gathers the facts about a filesystem that are read from its superblock, from sysfs, through
 * ioctls on its mount point, or from a tool's output. probeFilesystem settles the type first, then
 * the UUID and the space, and then asks only what suits that type; the smaller probes can also be
 * called alone. Most answers are optional: an empty one means the question could not be answered,
 * which is kept apart from zero or no.
 */
#include "steps/Probes.h"

#include "kernel/BtrfsKernel.h"
#include "machine/Ext4Superblock.h"
#include "base/FileDescriptor.h"
#include "machine/SuperblockIds.h"
#include "kernel/TextScan.h"
#include "kernel/ToolRunner.h"
#include "kernel/XfsGeometry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace disks {

namespace {

std::optional<std::uint64_t> readNumberFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    char buffer[64] = {};
    // One byte less than the buffer is read, at most 63, and the text is cut to the length
    // received. An empty file counts as no answer.
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (got <= 0) return std::nullopt;
    return parseNumber(std::string(buffer, static_cast<size_t>(got)));
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The kernel's own answer on whether it can check an xfs filesystem online:
// the scrub call's "probe" type, which checks nothing and fails with ENOTTY or
// EOPNOTSUPP when the kernel was built without online checking. The structure
// and number are the kernel's xfs interface.
struct XfsScrubMetadata {
    std::uint32_t type, flags;
    std::uint64_t ino;
    std::uint32_t gen, agno;
    std::uint64_t reserved[5];
};
// The request number includes the structure's size, here 4+4+8+4+4+40 = 64 bytes, so changing a
// field would make it a different request.
constexpr unsigned long kXfsIocScrubMetadata = _IOWR('X', 60, XfsScrubMetadata);

}  // namespace

// An empty UUID is turned into no answer, so callers need only one test.
std::optional<std::string> probeUuid(const std::string& devicePath) {
    const auto ids = readSuperblockIds(devicePath);
    if (!ids || ids->uuid.empty()) return std::nullopt;
    return ids->uuid;
}

std::optional<std::string> probeType(const std::string& devicePath) {
    const auto ids = readSuperblockIds(devicePath);
    if (!ids || ids->type.empty()) return std::nullopt;
    return ids->type;
}

std::optional<std::string> probeBtrfsFsid(const std::string& mountPoint) {
    const UniqueFd fd(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    btrfs_ioctl_fs_info_args info{};
    if (::ioctl(fd.get(), BTRFS_IOC_FS_INFO, &info) != 0) return std::nullopt;
    // 32 hex digits, 4 hyphens and the closing zero make 37.
    char text[37];
    const unsigned char* id = info.fsid;
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return std::string(text);
}

namespace {

// The kernel's count, and what the superblock keeps: whether an error was ever
// seen, which the count misses on filesystems made before it was kept.
std::optional<std::uint64_t> ext4Errors(const Filesystem& filesystem, const std::optional<Ext4Superblock>& superblock) {
    // Stays empty if neither source could be read, so zero means that at least one of them was.
    // The sysfs count is there only while the filesystem is mounted.
    std::optional<std::uint64_t> errors;
    if (filesystem.mount && !filesystem.device.kernelName.empty())
        errors = readNumberFile("/sys/fs/ext4/" + filesystem.device.kernelName + "/errors_count");
    if (superblock) {
        std::uint64_t fromSuperblock = superblock->errorCount;
        // The error flag with a count of zero becomes 1, so that the larger of the two sources
        // cannot hide it: a kernel count of 0 then gives 1, while a count of 3 stays 3.
        if (superblock->stateHasErrors && fromSuperblock == 0) fromSuperblock = 1;
        errors = std::max(errors.value_or(0), fromSuperblock);
    }
    return errors;
}

}  // namespace

std::optional<std::uint64_t> probeExt4Errors(const Filesystem& filesystem) {
    return ext4Errors(filesystem, readExt4Superblock(filesystem.device.devicePath));
}

std::optional<std::uint64_t> probeBtrfsDeviceErrors(const std::string& mountPoint) {
    const auto devices = readBtrfsDeviceCounters(mountPoint);
    // Unreadable counters give no answer instead of a sum of 0, which would read as a filesystem
    // without errors.
    if (!devices) return std::nullopt;
    std::uint64_t sum = 0;
    for (const BtrfsDeviceCounters& device : *devices) sum += device.sum();
    return sum;
}

std::optional<bool> probeBtrfsSnapshots(const std::string& mountPoint) { return readBtrfsHasSnapshots(mountPoint); }

std::optional<bool> probeBtrfsQuotas(const std::string& fsid) {
    // The kernel shows the qgroups folder only while quotas are on.
    if (fsid.empty() || !isDirectory("/sys/fs/btrfs/" + fsid)) return std::nullopt;
    return isDirectory("/sys/fs/btrfs/" + fsid + "/qgroups");
}

std::optional<bool> probeBtrfsBalanceRunning(const std::string& mountPoint) {
    return readBtrfsBalanceRunning(mountPoint);
}

std::optional<bool> kernelXfsReflink(const std::string& mountPoint) {
    const UniqueFd fd(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    XfsGeometry geometry{};
    if (::ioctl(fd.get(), kXfsIocGeometry, &geometry) != 0) return std::nullopt;
    return (geometry.flags & kXfsGeometryReflink) != 0;
}

std::optional<bool> probeXfsReflink(const std::string& mountPoint) {
    // The kernel's answer first: xfs_info finds the filesystem again by its
    // mount point's printed name, which fails for a name with a newline.
    if (const auto reflink = kernelXfsReflink(mountPoint)) return reflink;
    const ToolResult info = runQuickTool({"xfs_info", "--", mountPoint});
    if (!info.exitedWith(0)) return std::nullopt;
    for (const std::string& line : info.lines) {
        const size_t at = line.find("reflink=");
        // The character after the 8 of "reflink=" decides: "reflink=1" is yes, "reflink=0" is no.
        // The first line that holds the word settles it.
        if (at != std::string::npos) return line.compare(at + 8, 1, "1") == 0;
    }
    return false;  // a tool too old to show reflink knows a filesystem without it
}

// Takes an open handle, so the answer is about the filesystem the caller already holds and not
// about whatever a path leads to now.
std::optional<std::uint32_t> probeXfsAgCount(int mountFd) {
    XfsGeometry geometry{};
    if (::ioctl(mountFd, kXfsIocGeometry, &geometry) != 0) return std::nullopt;
    return geometry.agcount;
}

std::optional<bool> probeXfsOnlineScrub(const std::string& mountPoint) {
    // Without the xfs_scrub tool the answer is no, whatever the kernel supports, and the kernel is
    // not asked.
    if (findTool("xfs_scrub").empty()) return false;
    const UniqueFd fd(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    XfsScrubMetadata probe{};  // type 0: probe
    const int rc = ::ioctl(fd.get(), kXfsIocScrubMetadata, &probe);
    const int error = errno;
    if (rc == 0) return true;
    if (error == ENOTTY || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return false;
    return std::nullopt;  // EPERM and the like: the answer is unknown, not no
}

// Fills in `filesystem` in place. The order matters: the type chooses the later probes, and the
// btrfs fsid must be known before the quotas are looked up by it. A type or UUID that is already
// set is kept.
void probeFilesystem(Filesystem& filesystem) {
    FilesystemFacts& facts = filesystem.facts;
    const std::string& device = filesystem.device.devicePath;
    if (filesystem.fsType.empty())
        if (auto type = probeType(device)) filesystem.fsType = *type;
    const bool mounted = filesystem.mount.has_value();
    const std::string mountPoint = mounted ? filesystem.mount->target : std::string();
    const std::string& type = filesystem.fsType;

    if (type == "btrfs" && mounted) {
        // The mounted filesystem's own answer comes before the superblock on the device, which is
        // read only if the UUID is still empty further down.
        if (auto fsid = probeBtrfsFsid(mountPoint)) facts.btrfsFsid = *fsid;
        if (facts.uuid.empty()) facts.uuid = facts.btrfsFsid;
    }
    const bool ext = type == "ext2" || type == "ext3" || type == "ext4";
    // One read of an ext superblock gives its UUID and its error record.
    std::optional<Ext4Superblock> superblock;
    if (ext) superblock = readExt4Superblock(device);
    // An ext UUID comes from the superblock already in hand; the general probe reads the device
    // again only if that gave none.
    if (facts.uuid.empty() && superblock && !superblock->uuid.empty()) facts.uuid = superblock->uuid;
    if (facts.uuid.empty())
        if (auto uuid = probeUuid(device)) facts.uuid = *uuid;

    if (mounted) {
        struct statvfs space {};
        if (::statvfs(mountPoint.c_str(), &space) == 0) {
            // f_bavail leaves out the blocks reserved for root, so free space is what ordinary
            // users can fill. Both counts are in units of f_frsize: 1000 blocks of 4096 are
            // 4,096,000 bytes. If statvfs fails, both facts keep their earlier values.
            facts.freeBytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
            facts.totalBytes = static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize;
        }
    }

    // The ext record is read from the device and so works unmounted too; the btrfs and xfs
    // questions go through the mount point and are skipped without one.
    if (ext) {
        facts.recordedErrors = ext4Errors(filesystem, superblock);
    } else if (type == "btrfs" && mounted) {
        facts.recordedErrors = probeBtrfsDeviceErrors(mountPoint);
        facts.btrfsHasSnapshots = probeBtrfsSnapshots(mountPoint);
        // An empty fsid, left when the ioctl failed, makes this answer unknown.
        facts.btrfsQuotasOn = probeBtrfsQuotas(facts.btrfsFsid);
        facts.btrfsBalanceRunning = probeBtrfsBalanceRunning(mountPoint);
    } else if (type == "xfs" && mounted) {
        facts.xfsReflink = probeXfsReflink(mountPoint);
        facts.xfsOnlineScrubInKernel = probeXfsOnlineScrub(mountPoint);
    }
}

}  // namespace disks
