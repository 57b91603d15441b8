/*
 * Asks the kernel for an open file's extents batch by batch and gathers them in a FilePieces,
 * which joins them into runs. Each batch starts where the last extent of the one before ended,
 * until an extent flagged last or an empty batch ends the loop. A failed call discards everything
 * gathered, so a caller gets no partial map.
 */
#include "kernel/FileMap.h"

#include <cstring>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace disks {

namespace {

constexpr unsigned kExtentBatch = 128;
// The address of an extent with any of these flags is not used: add() counts the extent but leaves
// it out of bytes and pieces.
constexpr std::uint32_t kNoPlace =
    FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL;

}  // namespace

std::optional<FilePieces> readFilePieces(int fd, bool waitForWriteback) {
    alignas(fiemap) unsigned char buffer[sizeof(fiemap) + kExtentBatch * sizeof(fiemap_extent)];
    auto* map = reinterpret_cast<fiemap*>(buffer);
    FilePieces pieces;
    std::uint64_t start = 0;
    for (;;) {
        std::memset(map, 0, sizeof(fiemap));
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = kExtentBatch;
        if (waitForWriteback) map->fm_flags = FIEMAP_FLAG_SYNC;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return std::nullopt;
        // An empty file gives empty pieces, not nullopt.
        if (map->fm_mapped_extents == 0) return pieces;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            FileExtent seen;
            seen.logical = extent.fe_logical;
            seen.physical = extent.fe_physical;
            seen.length = extent.fe_length;
            seen.placed = !(extent.fe_flags & kNoPlace);
            seen.shared = extent.fe_flags & FIEMAP_EXTENT_SHARED;
            seen.encoded = extent.fe_flags & FIEMAP_EXTENT_ENCODED;
            pieces.add(seen);
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
            start = extent.fe_logical + extent.fe_length;
        }
        if (last) return pieces;
    }
}

}  // namespace disks
