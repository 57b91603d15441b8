#pragma once

// Reading a mounted filesystem's regular files from its own tables instead of
// walking its folders: ext2/3/4's inode tables and extent trees through
// libext2fs, read-only from the block device the mount lies on (Ext4Scan.cpp);
// xfs' inodes by bulkstat, each file with data opened by its handle for its
// extents (XfsScan.cpp); a btrfs subvolume's inode and file extent items by the
// tree search, no file opened (BtrfsScan.cpp). No folder below the mount point
// is read and no name there is looked up, so nothing a user renames steers it,
// and the files come in the order of their inode numbers, so that a scan
// stopped after one goes on after that number. What a scan hands on is what
// the pinned walk would have handed on, for the same figure: regular files of
// this filesystem with at least one name. Where a mount cannot be scanned (a
// type without a scan, a mount of a folder below the tree's root, a kernel
// without the call) the pinned walk reads it. What a scan lists is a moment
// old on a mounted filesystem: it is a figure, and every move is decided again
// on the file opened by its handle (FileByHandle).

#include "base/FileDescriptor.h"
#include "kernel/FragmentationFigure.h"
#include "kernel/ToolRunner.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace disks {

// What open_by_handle_at is given for a scanned file on this filesystem.
struct FileHandleBytes {
    int type = 0;  // handle_type
    std::uint32_t length = 0;
    std::array<unsigned char, 20> bytes{};  // the longest any reader makes (btrfs': inode, subvolume, generation)
};

// One regular file with at least one name, as the filesystem's tables list it.
struct ScannedFile {
    std::uint64_t inode = 0;
    std::uint32_t generation = 0;  // changes when the inode is freed and used again for another file
    std::uint64_t size = 0;        // in bytes
    std::uint32_t mode = 0;        // type and permissions, as st_mode
    std::uint32_t flags = 0;       // attributes as FS_IOC_GETFLAGS gives them (FS_IMMUTABLE_FL, FS_APPEND_FL, ...)
    // Its extents gathered into pieces, bounded whatever the file (their
    // `shared` marks data also another file's); nothing when the reader could
    // not map it. Valid during the visit only; the visit may order its pieces
    // (FilePieces::layout).
    FilePieces* pieces = nullptr;
    FileHandleBytes handle;  // opens it on the filesystem's mount (FileByHandle)
};

// One scan looks at no more regular files than this.
inline constexpr std::uint64_t kScanMaxFiles = 10'000'000;

struct ScanBounds {
    std::uint64_t maxFiles = kScanMaxFiles;
    std::optional<Clock::time_point> deadline;
    std::function<StopReason()> shouldStop;
};

struct ScanTally {
    std::uint64_t files = 0;       // regular files handed on
    std::uint64_t unreadable = 0;  // files whose record or extents could not be read (gone, replaced), left out
    std::uint64_t wouldBlock = 0;  // files whose open for their extents would have waited (a lease), left out
    bool fileLimit = false;        // stopped at maxFiles
    StopReason stopped = StopReason::None;
    // The tables could not be read (at all or from some point on), or the
    // mount point no longer holds the filesystem: what was handed on is not
    // the whole filesystem's.
    std::string error;
};

using ScanVisitor = std::function<bool(const ScannedFile&)>;

class FileScan {
public:
    virtual ~FileScan() = default;
    // Hands on each regular file with at least one name whose inode number is
    // above `after` (all when 0), in increasing order; `visit` returns false
    // to end the scan there. Checks the bounds between files.
    virtual ScanTally scan(std::uint64_t after, const ScanBounds& bounds, const ScanVisitor& visit) = 0;
    // The filesystem's block size, which sets its layout limits (layoutLimitsFor).
    virtual std::uint64_t blockSize() const = 0;
};

// The mount a scan reads, as the mount table lists it.
struct ScanTarget {
    std::string fsType;
    std::string mountPoint;     // the mount's root: opened itself, never a name below it
    std::uint64_t mountId = 0;  // the mount's number in the mount table (0: not known)
    // The folder of the filesystem mounted there ("/" for its root; a btrfs
    // subvolume's path): a scan reads whole trees, so a mount of a folder
    // below them is walked instead.
    std::string fsRoot = "/";
    // The block device ext2/3/4's tables are read from; empty: the one the
    // mount point lies on, found by its number.
    std::string device;
};

// Whether the filesystem type has a scan of its own tables.
bool hasFileScan(const std::string& fsType);

// The scan of the target's filesystem, opened; nothing, with the reason in
// `why`, when this mount cannot be scanned and the pinned walk reads it (no
// scan for its type, a folder below the tree's root mounted, the tables or
// the call out of reach, the mount point not that mount's root: the walk then
// says so itself).
std::unique_ptr<FileScan> openFileScan(const ScanTarget& target, std::string& why);

// Each filesystem's reader, in a file of its own.
std::unique_ptr<FileScan> openExt4Scan(const ScanTarget& target, std::string& why);
std::unique_ptr<FileScan> openXfsScan(const ScanTarget& target, std::string& why);
std::unique_ptr<FileScan> openBtrfsScan(const ScanTarget& target, std::string& why);

// Shared by the readers: the mount point opened as the root of the very
// mount the table lists, or nothing with `error` set.
bool openScanRoot(const ScanTarget& target, UniqueFd& fd, struct stat& info, std::string& error);

// Whether the scan ends before the next file: at the most files one scan
// looks at (each file), or by the bounds (checked every so many files). The
// reason is put in `tally`.
class ScanStops {
public:
    explicit ScanStops(const ScanBounds& bounds) : bounds_(bounds) {}
    bool stopNow(ScanTally& tally);

private:
    const ScanBounds& bounds_;
    unsigned count_ = 0;
};

// Where a stopped scan goes on, kept in the state's place for a walk's
// position: a text no walk's position can be (it begins with '/').
std::string scanPosition(std::uint64_t inode);
std::optional<std::uint64_t> scanPositionInode(const std::string& text);

}  // namespace disks
