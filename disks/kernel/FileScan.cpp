/*
 * Picks the reader for a filesystem type and holds what the readers share: opening the mount
 * point, deciding when to stop and noting where to resume. openScanRoot() checks the descriptor it
 * has opened, not the path again, so the folder checked is the one handed back. A position written
 * by scanPosition() comes back through scanPositionInode() as the same inode number.
 */
#include "kernel/FileScan.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace disks {

namespace {

constexpr const char* kScanPositionPrefix = "/inode ";

bool isExt(const std::string& fsType) { return fsType == "ext2" || fsType == "ext3" || fsType == "ext4"; }

}  // namespace

bool hasFileScan(const std::string& fsType) { return isExt(fsType) || fsType == "xfs" || fsType == "btrfs"; }

std::unique_ptr<FileScan> openFileScan(const ScanTarget& target, std::string& why) {
    if (isExt(target.fsType)) return openExt4Scan(target, why);
    if (target.fsType == "xfs") return openXfsScan(target, why);
    if (target.fsType == "btrfs") return openBtrfsScan(target, why);
    why = "no scan of its tables";
    return nullptr;
}

bool openScanRoot(const ScanTarget& target, UniqueFd& fd, struct stat& info, std::string& error) {
    // The mount point itself, never a name below it.
    fd = UniqueFd(::open(target.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statx look {};
    if (!fd || ::fstat(fd.get(), &info) != 0 ||
        ::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &look) != 0) {
        error = "the mount point cannot be opened: " + std::string(std::strerror(errno));
        return false;
    }
    // The mount point's path may lead through folders a user owns: the folder
    // opened must be the root of the very mount that the mount table lists.
    const bool mountRoot =
        (look.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 || (look.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // With a mountId of 0 only the mount root attribute is checked, and a kernel that does not
    // report that attribute passes. Once a mountId is given, a kernel that returns no mount number
    // is refused.
    if (!mountRoot || (target.mountId && (!(look.stx_mask & STATX_MNT_ID) || look.stx_mnt_id != target.mountId))) {
        error = "the mount point no longer holds this filesystem";
        return false;
    }
    return true;
}

bool ScanStops::stopNow(ScanTally& tally) {
    if (tally.files >= bounds_.maxFiles) {
        tally.fileLimit = true;
        return true;
    }
    // The clock and the callback are consulted on calls 64, 128 and so on, so up to 63 more calls
    // may pass after the deadline; the file limit above is checked on every call.
    if ((++count_ & 63) != 0) return false;
    if (bounds_.deadline && Clock::now() >= *bounds_.deadline) {
        tally.stopped = StopReason::Deadline;
        return true;
    }
    if (const StopReason reason = stopReasonNow(bounds_.shouldStop); reason != StopReason::None) {
        tally.stopped = reason;
        return true;
    }
    return false;
}

std::string scanPosition(std::uint64_t inode) { return kScanPositionPrefix + std::to_string(inode); }

std::optional<std::uint64_t> scanPositionInode(const std::string& text) {
    const std::size_t prefix = std::strlen(kScanPositionPrefix);
    if (text.compare(0, prefix, kScanPositionPrefix) != 0) return std::nullopt;
    std::uint64_t inode = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data() + prefix, end, inode);
    // The whole rest must be a number that fits: "/inode 12" gives 12, while "/inode 12x", a bare
    // prefix and a number beyond 64 bits give nothing.
    if (error != std::errc() || at != end || at == text.data() + prefix) return std::nullopt;
    return inode;
}

}  // namespace disks
