#include "kernel/FragmentationFigure.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace disks {

namespace {

std::uint64_t piecesFor(std::uint64_t bytes, std::uint64_t largest) {
    return largest == 0 ? 0 : (bytes + largest - 1) / largest;
}

}  // namespace

LayoutLimits layoutLimitsFor(const std::string& fsType, std::uint64_t blockSize) {
    if (blockSize == 0) blockSize = 4096;
    LayoutLimits limits;
    if (fsType == "xfs")
        limits.largestExtent = ((1ull << 21) - 1) * blockSize;
    else if (fsType == "btrfs")
        limits.largestExtent = 128ull * 1024 * 1024;
    else
        limits.largestExtent = 32768 * blockSize;
    return limits;
}

void FilePieces::add(const FileExtent& extent) {
    ++extents_;
    if (extent.shared) shared_ = true;
    // Data still without its place neither counts nor breaks a piece: it is placed when written out.
    if (!extent.placed || extent.length == 0) return;
    bytes_ += extent.length;
    (extent.encoded ? encodedBytes_ : plainBytes_) += extent.length;
    // A hole may leave the device space its data would take, as the
    // filesystem lays a sparse file out and as a move would lay it out again:
    // an extent that begins where the one before it ended, or as far past it
    // as the hole before it is long, continues its piece.
    const std::uint64_t hole = extent.logical > logicalEnd_ ? extent.logical - logicalEnd_ : 0;
    const bool continues = canContinue_ && !extent.encoded &&
                           (extent.physical == pieceEnd_ || (hole > 0 && extent.physical == pieceEnd_ + hole));
    // Past the pieces kept, only the count grows: that data lies outside the pieces the layout is reckoned from.
    if (continues && whole())
        kept_.back().length += extent.length;
    else if (!continues && ++pieces_ <= maxKept_)
        kept_.push_back({extent.physical, extent.length});
    // An encoded extent's length is of its data, not of its place on the device: nothing continues it.
    canContinue_ = !extent.encoded;
    pieceEnd_ = extent.physical + extent.length;
    logicalEnd_ = extent.logical + extent.length;
}

FileLayout FilePieces::layout(const LayoutLimits& limits) {
    FileLayout layout;
    layout.extents = extents_;
    layout.shared = shared_;
    layout.bytes = bytes_;
    layout.pieces = pieces_;
    if (layout.bytes == 0) return layout;
    layout.fewest = std::max<std::uint64_t>(
        1, piecesFor(plainBytes_, limits.largestExtent) + piecesFor(encodedBytes_, limits.largestEncodedExtent));
    if (layout.pieces <= layout.fewest) return layout;
    const auto inLayout = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(layout.fewest, kept_.size()));
    const auto longer = [](const DeviceRange& a, const DeviceRange& b) { return a.length > b.length; };
    if (inLayout > 0) std::nth_element(kept_.begin(), kept_.begin() + (inLayout - 1), kept_.end(), longer);
    std::uint64_t inPlace = 0;
    for (auto piece = kept_.begin(); piece != kept_.begin() + inLayout; ++piece) inPlace += piece->length;
    layout.outside = layout.bytes - std::min(inPlace, layout.bytes);
    return layout;
}

FileLayout layoutOf(const std::vector<FileExtent>& extents, const LayoutLimits& limits) {
    FilePieces pieces;
    for (const FileExtent& extent : extents) pieces.add(extent);
    return pieces.layout(limits);
}

bool needsMoving(const FileLayout& layout) {
    if (layout.shared || layout.bytes == 0) return false;
    return layout.pieces > layout.fewest + piecesFor(layout.bytes, kBytesPerExtraPiece);
}

void addLayout(MeasureTally& sums, const FileLayout& layout, bool chosen) {
    if (layout.shared || layout.bytes == 0) return;
    ++sums.files;
    sums.extents += layout.extents;
    sums.needed += std::min(layout.fewest, layout.pieces);
    sums.bytes += layout.bytes;
    sums.outside += layout.outside;
    if (!chosen) return;
    ++sums.fragmentedFiles;
    sums.fragmentedExtents += layout.extents;
    sums.fragmentedBytes += layout.bytes;
}

std::uint64_t fragmentationFigure(const MeasureTally& sums) {
    if (sums.bytes == 0 || sums.outside == 0) return 0;
    const long double share =
        static_cast<long double>(std::min(sums.outside, sums.bytes)) / static_cast<long double>(sums.bytes);
    return static_cast<std::uint64_t>(std::llround(share * 100.0L));
}

}  // namespace disks
