#pragma once

// Reading a mounted filesystem's files from its own tables, without a path:
// no folder is read and no name below the mount point is looked up, so what
// users make of their trees cannot lead root anywhere. xfs lists its inodes
// with bulkstat and each file with data is opened by its handle
// (open_by_handle_at, inode and generation from the listing) for its extents;
// btrfs gives the file extent items of the mounted subvolume's tree by the
// tree search, each file's extents and whether they are shared, with no file
// opened at all. What a scan hands on is what the pinned walk would have
// handed on, for the same figure: regular files of this filesystem with at
// least one name.

#include "base/FileDescriptor.h"
#include "kernel/FragmentationFigure.h"
#include "kernel/PinnedWalk.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace disks {

// One regular file, as the scan found it.
struct TableFile {
    std::uint64_t inode = 0;
    std::uint64_t generation = 0;
    const struct stat* info = nullptr;  // st_ino, st_mode, st_size, st_nlink and st_blksize filled
    std::uint32_t flags = 0;            // attributes as FS_IOC_GETFLAGS gives them (FS_IMMUTABLE_FL, FS_APPEND_FL)
    // Its extents gathered into pieces; nothing when it could not be mapped.
    // Valid during the visit only; the visit may order them (FilePieces::layout).
    FilePieces* pieces = nullptr;
    // The file opened read-only by its handle, where the scan opened it
    // (xfs); -1 where the tables alone gave its extents (btrfs).
    int fd = -1;
};

// Whether the filesystem type is read by a scan instead of the walk.
bool hasTableScan(const std::string& fsType);

// The mount a scan reads, as the mount table lists it.
struct ScanRoot {
    std::string mountPoint;
    std::uint64_t mountId = 0;  // 0: not known
    // The folder of the filesystem mounted there ("/" for its root; a btrfs
    // subvolume's path): a scan reads whole trees, so a mount of a folder
    // below them is walked instead.
    std::string fsRoot = "/";
};

// Scans the files of the filesystem mounted at `root` (its mount point, checked
// to be the root of that very mount) whose inode number is above
// `afterInode`, in the order of their inode numbers; `visit` returns false to
// end the scan there. The tally counts as the walk's does: files handed on,
// files that could not be read (gone, replaced), files in use (a lease), a
// stop by the bounds, and a mount point that is not this mount's root
// (rootError). Nothing when this mount cannot be scanned (a kernel without
// the call, a mount of a folder below the tree's root): it is walked instead.
using ScanVisitor = std::function<bool(const TableFile&)>;
std::optional<WalkTally> scanFiles(const std::string& fsType, const ScanRoot& root, const WalkBounds& bounds,
                                   std::uint64_t afterInode, const ScanVisitor& visit);

std::optional<WalkTally> scanXfsFiles(const ScanRoot& root, const WalkBounds& bounds, std::uint64_t afterInode,
                                      const ScanVisitor& visit);
std::optional<WalkTally> scanBtrfsFiles(const ScanRoot& root, const WalkBounds& bounds, std::uint64_t afterInode,
                                        const ScanVisitor& visit);
// ext2/3/4: the inode tables and extent trees through libext2fs, read-only
// from the block device the mount lies on (FileScan's Ext4Scan); no file is
// opened.
std::optional<WalkTally> scanExt4Files(const ScanRoot& root, const WalkBounds& bounds, std::uint64_t afterInode,
                                       const ScanVisitor& visit);

// The mount point opened as the root of the very mount the table lists, or
// nothing with `error` set. Shared by the readers.
bool openScanRoot(const ScanRoot& root, UniqueFd& fd, struct stat& info, std::string& error);

// Whether the bounds end the scan now, checked every so many files: the reason is put in `tally`.
class ScanStops {
public:
    explicit ScanStops(const WalkBounds& bounds) : bounds_(bounds) {}
    bool stopNow(WalkTally& tally);

private:
    const WalkBounds& bounds_;
    unsigned count_ = 0;
};

// Where a stopped scan goes on, kept in the state's place for a walk's
// position: a text no walk's position can be (it begins with '/').
std::string scanPosition(std::uint64_t inode);
std::optional<std::uint64_t> scanPositionInode(const std::string& text);

}  // namespace disks
