// The xfs and btrfs scans behind the one interface of a filesystem's own
// tables (FileScan), with the handles their filesystems decode.

#include "kernel/FileScan.h"
#include "kernel/TableScans.h"

#include <cstring>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace disks {

namespace {

// xfs: the inode number (8 bytes) and generation (4), the 64-bit form its
// exportfs decodes whatever the filesystem's inode numbers.
constexpr int kXfsHandleIno64Gen = 0x81;
// btrfs: the inode number, its subvolume's tree and the generation (8, 8, 4 bytes).
constexpr int kBtrfsHandleWithoutParent = 0x4d;

// One class serves both filesystems: `fsType_` is handed to scanFiles and picks the layout of the
// handles, while `subvolume_` matters to btrfs alone and stays 0 for xfs.
class TableScan : public FileScan {
public:
    TableScan(std::string fsType, ScanRoot root, std::uint64_t blockSize, std::uint64_t subvolume)
        : fsType_(std::move(fsType)), root_(std::move(root)), blockSize_(blockSize), subvolume_(subvolume) {}

    ScanTally scan(std::uint64_t after, const ScanBounds& bounds,
                   const std::function<bool(const ScannedFile&)>& visit) override {
        // Only the deadline and the stop check are carried over; the other bounds keep the
        // defaults of WalkBounds.
        WalkBounds walkBounds;
        walkBounds.deadline = bounds.deadline;
        walkBounds.shouldStop = bounds.shouldStop;
        ScanTally tally;
        // Each table entry is copied into a ScannedFile that lives only for the call of `visit`,
        // whose answer goes back to scanFiles as the callback's own.
        const auto scanned = scanFiles(fsType_, root_, walkBounds, after, [&](const TableFile& file) {
            ScannedFile listed;
            listed.inode = file.inode;
            // Cut to 32 bits, the width both handle layouts have for it.
            listed.generation = static_cast<std::uint32_t>(file.generation);
            listed.size = static_cast<std::uint64_t>(file.info->st_size);
            listed.mode = file.info->st_mode;
            listed.flags = file.flags;
            listed.pieces = file.pieces;
            return visit(listed);
        });
        if (!scanned) {
            tally.error = "the filesystem's tables cannot be read here";
            return tally;
        }
        tally.files = scanned->files;
        // Files whose open would have waited count as unreadable here: 3 unreadable and 2 waiting
        // give 5.
        tally.unreadable = scanned->unreadable + scanned->wouldBlock;
        tally.stopped = scanned->stopped;
        // A scan that returned a tally can still carry an error, handed on beside its counts.
        tally.error = scanned->rootError;
        return tally;
    }

    // The fields are packed without padding, in the machine's byte order, at fixed offsets: 8 + 4
    // = 12 bytes for xfs, 8 + 8 + 4 = 20 for btrfs. Whatever is not "xfs" gets the btrfs layout.
    FileHandleBytes handleOf(const ScannedFile& file) const override {
        FileHandleBytes handle;
        const std::uint32_t generation = file.generation;
        if (fsType_ == "xfs") {
            handle.type = kXfsHandleIno64Gen;
            handle.bytes.resize(12);
            std::memcpy(handle.bytes.data(), &file.inode, 8);
            std::memcpy(handle.bytes.data() + 8, &generation, 4);
        } else {
            handle.type = kBtrfsHandleWithoutParent;
            handle.bytes.resize(20);
            std::memcpy(handle.bytes.data(), &file.inode, 8);
            // Btrfs inode numbers are unique only within a subvolume, so the handle must name its
            // tree as well.
            std::memcpy(handle.bytes.data() + 8, &subvolume_, 8);
            std::memcpy(handle.bytes.data() + 16, &generation, 4);
        }
        return handle;
    }

    std::uint64_t blockSize() const override { return blockSize_; }

private:
    std::string fsType_;
    ScanRoot root_;
    std::uint64_t blockSize_, subvolume_;
};

// On failure the result is null and `why` is there for the reason. The descriptor serves this
// setup only: the scan keeps `root`, not `fd`.
std::unique_ptr<FileScan> openTableScan(const ScanTarget& target, std::string& why) {
    ScanRoot root;
    root.mountPoint = target.mountPoint;
    UniqueFd fd;
    struct stat info {};
    if (!openScanRoot(root, fd, info, why)) return nullptr;
    std::uint64_t subvolume = 0;
    if (target.fsType == "btrfs") {
        btrfs_ioctl_ino_lookup_args lookup{};
        // This is the inode number of a subvolume's top folder. With `treeid` left at 0, the
        // kernel takes the tree that `fd` lies in and writes its number back.
        lookup.objectid = BTRFS_FIRST_FREE_OBJECTID;
        if (::ioctl(fd.get(), BTRFS_IOC_INO_LOOKUP, &lookup) != 0) {
            why = "the subvolume of the mount point cannot be read";
            return nullptr;
        }
        subvolume = lookup.treeid;
    }
    return std::make_unique<TableScan>(target.fsType, root, static_cast<std::uint64_t>(info.st_blksize), subvolume);
}

}  // namespace

// The filesystem is chosen by `target.fsType`, not by which of these two functions is called, so
// the caller must pass a target of the matching type.
std::unique_ptr<FileScan> openXfsScan(const ScanTarget& target, std::string& why) { return openTableScan(target, why); }

std::unique_ptr<FileScan> openBtrfsScan(const ScanTarget& target, std::string& why) {
    return openTableScan(target, why);
}

}  // namespace disks
