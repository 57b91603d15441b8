/*
 * Asks the kernel where files lie on the device and keeps the ranges of the fragmented ones by
 * inode. A look runs from beginLook through record for the files to endLook, and now() gives the
 * set out only if that look was whole and within kMaxMarkedRanges. Calls to record after the look
 * keep the set current, while forget drops it until another look.
 */
#include "steps/FragmentedExtents.h"

#include <algorithm>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace disks {

namespace {

constexpr unsigned kExtentBatch = 256;
constexpr std::uint32_t kNoPlace =
    FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL;

}  // namespace

// Each call continues where the last extent returned ended. The list may stop early once it is
// over kMaxMarkedRanges; record() then sees an overflow, so the cut list is not kept.
std::optional<std::vector<DeviceRange>> deviceExtents(int fd) {
    std::vector<unsigned char> buffer(sizeof(fiemap) + kExtentBatch * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    std::vector<DeviceRange> ranges;
    std::uint64_t start = 0;
    for (;;) {
        // The kernel writes its answer over the request, so each round starts from a cleared
        // buffer.
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = kExtentBatch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return std::nullopt;
        if (map->fm_mapped_extents == 0) break;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (!(extent.fe_flags & kNoPlace) && extent.fe_length > 0)
                ranges.push_back({extent.fe_physical, extent.fe_length});
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
            // Skipped extents move the start on too, or the next batch would return to them.
            start = extent.fe_logical + extent.fe_length;
        }
        if (last || ranges.size() > kMaxMarkedRanges) break;
    }
    return ranges;
}

void FragmentedExtents::beginLook() {
    files_.clear();
    ranges_ = 0;
    looking_ = true;
    known_ = false;
    overflowed_ = false;
}

void FragmentedExtents::record(const PinnedFile& file, bool fragmented) {
    if (!looking_) {
        moved_ = true;
        if (!known_) return;
    }
    const ino_t inode = file.info->st_ino;
    // The old ranges go first: a file recorded twice is counted once, and one no longer fragmented
    // leaves the set.
    if (const auto kept = files_.find(inode); kept != files_.end()) {
        ranges_ -= kept->second.size();
        files_.erase(kept);
    }
    if (!fragmented || overflowed_) return;
    auto extents = deviceExtents(file.fd);
    if (!extents) return;
    // A partial set is not kept. `ranges_` is the sum of the lists in `files_`, so both are
    // emptied together.
    if (ranges_ + extents->size() > kMaxMarkedRanges) {
        overflowed_ = true;
        known_ = false;
        files_.clear();
        ranges_ = 0;
        return;
    }
    ranges_ += extents->size();
    files_[inode] = std::move(*extents);
}

void FragmentedExtents::endLook(bool whole) {
    looking_ = false;
    known_ = whole && !overflowed_;
    if (!known_) {
        files_.clear();
        ranges_ = 0;
        return;
    }
    // Only a look with no move or forget before it can set `first_`, and it is set once. now()
    // answers here because `looking_` and `known_` are already updated.
    if (!first_ && !moved_) first_ = now();
}

void FragmentedExtents::forget() {
    moved_ = true;
    known_ = false;
    files_.clear();
    ranges_ = 0;
}

std::optional<std::vector<DeviceRange>> FragmentedExtents::now() const {
    if (!known_ || looking_) return std::nullopt;
    std::vector<DeviceRange> all;
    all.reserve(ranges_);
    for (const auto& [inode, ranges] : files_) all.insert(all.end(), ranges.begin(), ranges.end());
    return all;
}

}  // namespace disks
