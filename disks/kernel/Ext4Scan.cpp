// The ext2/3/4 scan: the mounted filesystem's inode tables read front to back
// from its block device through libext2fs, read-only, and each regular
// file's extent tree (or block map) from them. The device is checked to be
// the one the mount point's filesystem lies on before it is read.

#include "base/DevicePaths.h"
#include "base/FileDescriptor.h"
#include "kernel/FileScan.h"

#include <cerrno>
#include <cstring>
#include <ext2fs/ext2fs.h>
#include <fcntl.h>
#include <memory>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

namespace {

struct CloseInodeScan {
    void operator()(ext2_inode_scan scan) const { ext2fs_close_inode_scan(scan); }
};
using InodeScan = std::unique_ptr<std::remove_pointer_t<ext2_inode_scan>, CloseInodeScan>;

// FILEID_INO32_GEN: the handle ext4 gives and takes, a 32-bit inode number and its generation.
constexpr int kHandleIno32Gen = 1;
// Blocks of the inode table read at once.
constexpr int kScanBufferBlocks = 256;

std::string errorText(errcode_t code) { return error_message(code); }

// Inodes with no name of their own: the journal, the quota files, the
// orphan file and the reserved ones before the first ordinary inode.
bool isHidden(const ext2_super_block& super, ext2_ino_t inode) {
    return inode < EXT2_FIRST_INO(&super) || inode == super.s_journal_inum || inode == super.s_usr_quota_inum ||
           inode == super.s_grp_quota_inum || inode == super.s_prj_quota_inum || inode == super.s_orphan_file_inum;
}

class Ext4Scan final : public FileScan {
public:
    explicit Ext4Scan(ext2_filsys fs) : fs_(fs) {}
    ~Ext4Scan() override { ext2fs_close_free(&fs_); }
    Ext4Scan(const Ext4Scan&) = delete;
    Ext4Scan& operator=(const Ext4Scan&) = delete;

    ScanTally scan(std::uint64_t after, const ScanBounds& bounds, const ScanVisitor& visit) override;
    std::uint64_t blockSize() const override { return fs_->blocksize; }

private:
    // The file's extents into `pieces`; false when they cannot be read.
    bool readExtents(ext2_ino_t inode, ext2_inode_large& record, FilePieces& pieces);
    bool readBlockMap(ext2_ino_t inode, FilePieces& pieces);

    ext2_filsys fs_;
};

bool Ext4Scan::readExtents(ext2_ino_t inode, ext2_inode_large& record, FilePieces& pieces) {
    ext2_extent_handle_t handle = nullptr;
    if (ext2fs_extent_open2(fs_, inode, reinterpret_cast<ext2_inode*>(&record), &handle) != 0) return false;
    const std::uint64_t block = fs_->blocksize;
    ext2fs_extent extent{};
    int op = EXT2_EXTENT_ROOT;
    errcode_t error = 0;
    while ((error = ext2fs_extent_get(handle, op, &extent)) == 0) {
        op = EXT2_EXTENT_NEXT;
        if (!(extent.e_flags & EXT2_EXTENT_FLAGS_LEAF) || (extent.e_flags & EXT2_EXTENT_FLAGS_SECOND_VISIT)) continue;
        if (extent.e_len == 0) continue;
        // Unwritten (preallocated) extents have their place on the device, as FIEMAP lists them.
        FileExtent seen;
        seen.logical = extent.e_lblk * block;
        seen.physical = extent.e_pblk * block;
        seen.length = std::uint64_t(extent.e_len) * block;
        pieces.add(seen);
    }
    ext2fs_extent_free(handle);
    return error == EXT2_ET_EXTENT_NO_NEXT || error == EXT2_ET_NO_CURRENT_NODE;
}

// ext2 and ext3: the data blocks of the block map, runs of them one after
// another in the file and on the device taken as one extent, as FIEMAP does.
bool Ext4Scan::readBlockMap(ext2_ino_t inode, FilePieces& pieces) {
    struct Run {
        FilePieces* pieces;
        std::uint64_t block;
        blk64_t firstLogical = 0, firstPhysical = 0, length = 0;
        void flush() {
            if (length == 0) return;
            FileExtent seen;
            seen.logical = firstLogical * block;
            seen.physical = firstPhysical * block;
            seen.length = length * block;
            pieces->add(seen);
            length = 0;
        }
    } run{&pieces, fs_->blocksize};
    const auto each = [](ext2_filsys, blk64_t* physical, e2_blkcnt_t logical, blk64_t, int, void* data) -> int {
        auto* run = static_cast<Run*>(data);
        if (*physical == 0 || logical < 0) return 0;
        const auto at = static_cast<blk64_t>(logical);
        if (run->length == 0 || at != run->firstLogical + run->length ||
            *physical != run->firstPhysical + run->length) {
            run->flush();
            run->firstLogical = at;
            run->firstPhysical = *physical;
        }
        ++run->length;
        return 0;
    };
    const errcode_t error =
        ext2fs_block_iterate3(fs_, inode, BLOCK_FLAG_DATA_ONLY | BLOCK_FLAG_READ_ONLY, nullptr, each, &run);
    run.flush();
    return error == 0;
}

ScanTally Ext4Scan::scan(std::uint64_t after, const ScanBounds& bounds, const ScanVisitor& visit) {
    ScanTally tally;
    ScanStops stops(bounds);
    const ext2_super_block& super = *fs_->super;
    if (after >= super.s_inodes_count) return tally;
    ext2_inode_scan opened = nullptr;
    if (const errcode_t error = ext2fs_open_inode_scan(fs_, kScanBufferBlocks, &opened)) {
        tally.error = "the inode tables cannot be read: " + errorText(error);
        return tally;
    }
    // Closed however the scan ends, a visitor's throw included.
    const InodeScan owned(opened);
    const ext2_inode_scan scan = owned.get();
    // Groups whose inodes were never used are not read.
    ext2fs_inode_scan_flags(scan, EXT2_SF_SKIP_MISSING_ITABLE | EXT2_SF_DO_LAZY, 0);
    if (after > 0) {
        const dgrp_t group = static_cast<dgrp_t>((after) / super.s_inodes_per_group);
        if (group > 0 && ext2fs_inode_scan_goto_blockgroup(scan, static_cast<int>(group)) != 0) {
            tally.error = "the inode tables cannot be read after inode " + std::to_string(after);
            return tally;
        }
    }
    std::vector<unsigned char> buffer(EXT2_INODE_SIZE(&super));
    auto* record = reinterpret_cast<ext2_inode_large*>(buffer.data());
    const int recordSize = static_cast<int>(buffer.size());
    for (;;) {
        ext2_ino_t inode = 0;
        const errcode_t error =
            ext2fs_get_next_inode_full(scan, &inode, reinterpret_cast<ext2_inode*>(record), recordSize);
        if (error == EXT2_ET_BAD_BLOCK_IN_INODE_TABLE) continue;
        if (error) {
            tally.error = "the inode tables cannot be read: " + errorText(error);
            break;
        }
        if (inode == 0) break;
        if (inode <= after) continue;
        if (!LINUX_S_ISREG(record->i_mode) || record->i_links_count == 0 || record->i_dtime != 0 ||
            isHidden(super, inode) || (record->i_flags & EXT4_EA_INODE_FL))
            continue;
        ScannedFile file;
        file.inode = inode;
        file.generation = record->i_generation;
        file.size = EXT2_I_SIZE(record);
        file.mode = record->i_mode;
        file.flags = record->i_flags;
        file.handle.type = kHandleIno32Gen;
        file.handle.length = 8;
        const std::uint32_t words[2] = {inode, file.generation};
        std::memcpy(file.handle.bytes.data(), words, sizeof words);
        FilePieces pieces;
        bool read = true;
        // Inline data has no place of its own on the device, as FIEMAP tells it.
        if (!(record->i_flags & EXT4_INLINE_DATA_FL) && file.size > 0 &&
            ext2fs_inode_has_valid_blocks2(fs_, reinterpret_cast<ext2_inode*>(record)))
            read =
                (record->i_flags & EXT4_EXTENTS_FL) ? readExtents(inode, *record, pieces) : readBlockMap(inode, pieces);
        if (!read) {
            ++tally.unreadable;
            continue;
        }
        file.pieces = &pieces;
        if (stops.stopNow(tally)) break;
        ++tally.files;
        if (!visit(file)) break;
    }
    return tally;
}

}  // namespace

std::unique_ptr<FileScan> openExt4Scan(const ScanTarget& target, std::string& why) {
    // The inode tables hold the whole tree: a mount of a folder below its root is walked.
    if (target.fsRoot != "/") {
        why = "a folder below the filesystem's root is mounted there";
        return nullptr;
    }
    UniqueFd root;
    struct stat mounted {};
    if (!openScanRoot(target, root, mounted, why)) return nullptr;
    // The device must be the one the mounted filesystem lies on.
    const std::string path = target.device.empty() ? blockDevicePath(mounted.st_dev) : target.device;
    struct stat device {};
    if (path.empty() || ::stat(path.c_str(), &device) != 0 || !S_ISBLK(device.st_mode) ||
        device.st_rdev != mounted.st_dev) {
        why = "its device is not the one its mount point lies on";
        return nullptr;
    }
    ext2_filsys fs = nullptr;
    // Read-only; a mounted filesystem's checksums may be caught mid-write, and its MMP block is the kernel's.
    const int flags =
        EXT2_FLAG_64BITS | EXT2_FLAG_SKIP_MMP | EXT2_FLAG_IGNORE_CSUM_ERRORS | EXT2_FLAG_SOFTSUPP_FEATURES;
    if (const errcode_t error = ext2fs_open2(path.c_str(), nullptr, flags, 0, 0, unix_io_manager, &fs)) {
        why = "its tables cannot be read: " + errorText(error);
        return nullptr;
    }
    return std::make_unique<Ext4Scan>(fs);
}

}  // namespace disks
