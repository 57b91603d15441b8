/*
 * Keeps the device ranges of fragmented files by inode: beginLook() clears them, record() fills
 * them, endLook() decides whether they count, and later record() calls follow single moves.
 * ranges_ is the total of the ranges in files_, so the two must change together. moved_ is never
 * cleared, so first() can only be set before a move is reported.
 */
#include "kernel/FragmentedExtents.h"

namespace disks {

void FragmentedExtents::beginLook() {
    files_.clear();
    ranges_ = 0;
    looking_ = true;
    known_ = false;
    overflowed_ = false;
}

void FragmentedExtents::record(ino_t inode, bool fragmented, const FilePieces* pieces) {
    if (!looking_) {
        moved_ = true;
        if (!known_) return;
    }
    if (const auto kept = files_.find(inode); kept != files_.end()) {
        ranges_ -= kept->second.size();
        files_.erase(kept);
    }
    if (!fragmented || overflowed_ || !pieces) return;
    // With 999,990 ranges kept, a file of 20 pieces passes the limit and every mark is dropped,
    // since a partial set would show too little.
    if (!pieces->whole() || ranges_ + pieces->kept().size() > kMaxMarkedRanges) {
        overflowed_ = true;
        known_ = false;
        files_.clear();
        ranges_ = 0;
        return;
    }
    ranges_ += pieces->kept().size();
    files_[inode] = pieces->kept();
}

void FragmentedExtents::endLook(bool whole) {
    looking_ = false;
    known_ = whole && !overflowed_;
    if (!known_) {
        files_.clear();
        ranges_ = 0;
        return;
    }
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
