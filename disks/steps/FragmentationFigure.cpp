/*
 * Turns a file's extents into a count of contiguous pieces and sets it against the fewest pieces
 * the filesystem's extent size allows. The limits come first, then one layout per file, then the
 * tally, and last the share of bytes lying outside the pieces worth keeping, as a percentage.
 * Shared and empty files are neither tallied nor judged to need moving.
 */
#include "steps/FragmentationFigure.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace disks {

namespace {

std::uint64_t piecesFor(std::uint64_t bytes, std::uint64_t largest) {
    // Rounds up: 300 MiB with a largest extent of 128 MiB needs 3 pieces. A limit of zero gives 0
    // instead of a division by zero.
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

FileLayout layoutOf(const std::vector<FileExtent>& extents, const LayoutLimits& limits) {
    FileLayout layout;
    layout.extents = extents.size();
    std::vector<std::uint64_t> pieces;
    std::uint64_t plainBytes = 0, encodedBytes = 0;
    std::uint64_t pieceEnd = 0;  // where on the device the piece in hand ends
    bool canContinue = false;
    for (const FileExtent& extent : extents) {
        if (extent.shared) layout.shared = true;
        // Data still without its place neither counts nor breaks a piece: it is placed when written out.
        if (!extent.placed || extent.length == 0) continue;
        layout.bytes += extent.length;
        (extent.encoded ? encodedBytes : plainBytes) += extent.length;
        // Extents that touch on the device count as one piece, however many records describe them.
        if (canContinue && !extent.encoded && extent.physical == pieceEnd)
            pieces.back() += extent.length;
        else
            pieces.push_back(extent.length);
        // An encoded extent's length is of its data, not of its place on the device: nothing continues it.
        canContinue = !extent.encoded;
        pieceEnd = extent.physical + extent.length;
    }
    layout.pieces = pieces.size();
    if (layout.bytes == 0) return layout;
    layout.fewest = std::max<std::uint64_t>(
        1, piecesFor(plainBytes, limits.largestExtent) + piecesFor(encodedBytes, limits.largestEncodedExtent));
    if (layout.pieces <= layout.fewest) return layout;
    const auto kept = pieces.begin() + static_cast<std::ptrdiff_t>(layout.fewest);
    // Only which pieces are longest matters, not their order. Pieces of 10, 50 and 30 with
    // `fewest` 2 keep 50 and 30, so 10 lies outside. `kept - 1` is valid because `fewest` is at
    // least 1 and here below the number of pieces.
    std::nth_element(pieces.begin(), kept - 1, pieces.end(), std::greater<>());
    std::uint64_t inPlace = 0;
    for (auto piece = pieces.begin(); piece != kept; ++piece) inPlace += *piece;
    layout.outside = layout.bytes - std::min(inPlace, layout.bytes);
    return layout;
}

bool needsMoving(const FileLayout& layout) {
    if (layout.shared || layout.bytes == 0) return false;
    // With `fewest` 1, a file no larger than kBytesPerExtraPiece may have two pieces; a third
    // makes it worth moving.
    return layout.pieces > layout.fewest + piecesFor(layout.bytes, kBytesPerExtraPiece);
}

void addLayout(MeasureTally& sums, const FileLayout& layout, bool chosen) {
    if (layout.shared || layout.bytes == 0) return;
    ++sums.files;
    sums.extents += layout.extents;
    // `fewest` can exceed the real count: two touching 128 MiB extents on btrfs are one piece,
    // where the limit reckons two.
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
    // Rounds to the nearest percent, so 1 byte outside of 300 still shows as 0.
    return static_cast<std::uint64_t>(std::llround(share * 100.0L));
}

}  // namespace disks
