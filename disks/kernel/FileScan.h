#pragma once

// Reading a filesystem's regular files from its own tables (an inode scan, a
// bulk stat, a tree search) instead of walking its folders: no name below the
// mount point is looked up or opened, so nothing a user can rename steers it,
// and the files come in the order of their inode numbers, so that a scan
// stopped after one goes on after that number. Each filesystem's reader lives
// in a file of its own and is chosen by openFileScan by the filesystem's type;
// where none is, the pinned walk stays. What a scan lists is a moment old on
// a mounted filesystem: it is a figure, and every move is decided again on the
// file opened by its handle (FileByHandle).

#include "kernel/FragmentationFigure.h"
#include "kernel/ToolRunner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace disks {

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
};

// What open_by_handle_at is given for a scanned file on this filesystem.
struct FileHandleBytes {
    int type = 0;  // handle_type
    std::vector<unsigned char> bytes;
};

struct ScanBounds {
    std::optional<Clock::time_point> deadline;
    std::function<StopReason()> shouldStop;
};

struct ScanTally {
    std::uint64_t files = 0;       // regular files handed on
    std::uint64_t unreadable = 0;  // inodes whose record or extents could not be read, left out
    StopReason stopped = StopReason::None;
    // The tables could not be read (at all or from some point on): what was
    // handed on is not the whole filesystem's.
    std::string error;
};

class FileScan {
public:
    virtual ~FileScan() = default;
    // Hands on each regular file with at least one name whose inode number is
    // above `after` (all when 0), in increasing order; `visit` returns false
    // to end the scan there. Checks the bounds between files.
    virtual ScanTally scan(std::uint64_t after, const ScanBounds& bounds,
                           const std::function<bool(const ScannedFile&)>& visit) = 0;
    // The handle that opens `file` by open_by_handle_at on the filesystem's mount.
    virtual FileHandleBytes handleOf(const ScannedFile& file) const = 0;
    // The filesystem's block size, which sets its layout limits (layoutLimitsFor).
    virtual std::uint64_t blockSize() const = 0;
};

// The filesystem a scan reads: mounted from `device` at `mountPoint`.
struct ScanTarget {
    std::string fsType;
    std::string device;      // the block device it is mounted from
    std::string mountPoint;  // its root: opened itself, never a name below it
};

// The scan of the target's filesystem type, opened; nothing when the type has
// none (the pinned walk stays) or, with the reason in `why`, when its tables
// cannot be read.
std::unique_ptr<FileScan> openFileScan(const ScanTarget& target, std::string& why);

// Each filesystem's reader, in a file of its own.
std::unique_ptr<FileScan> openExt4Scan(const ScanTarget& target, std::string& why);
std::unique_ptr<FileScan> openXfsScan(const ScanTarget& target, std::string& why);
std::unique_ptr<FileScan> openBtrfsScan(const ScanTarget& target, std::string& why);

}  // namespace disks
