#pragma once

// The fragmentation figure, apart from how files and their extents are found:
// whatever lists a file's extents (FIEMAP on a walk's handle today, a
// filesystem's own tables tomorrow) gives them here, and the figure, the
// choice of files to move and the sums kept between runs come out the same.
// No OS calls.

#include "model/Model.h"
#include "kernel/SpaceMapCells.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace disks {

// One extent of a file, in bytes, as the filesystem lists it.
struct FileExtent {
    std::uint64_t logical = 0, physical = 0, length = 0;
    bool placed = true;    // false: no place of its own on the device yet (delayed, inline, unknown)
    bool shared = false;   // its blocks are also another file's (reflink, snapshot)
    bool encoded = false;  // compressed or otherwise encoded (btrfs compression)
};

// The longest single extent a filesystem writes: the layout a file could have
// is one extent per this much of its data.
struct LayoutLimits {
    std::uint64_t largestExtent = 128ull * 1024 * 1024;
    // Of an encoded (compressed) extent: btrfs compresses in pieces of 128 KiB.
    std::uint64_t largestEncodedExtent = 128 * 1024;
};
// ext2/3/4: 32768 blocks (128 MiB with 4 KiB blocks); xfs: 2^21 - 1 blocks
// (8 GiB with 4 KiB blocks); btrfs: 128 MiB. Others as ext4.
LayoutLimits layoutLimitsFor(const std::string& fsType, std::uint64_t blockSize);

// How one file's data lies on the device.
struct FileLayout {
    std::uint64_t bytes = 0;    // its data with a place on the device
    std::uint64_t extents = 0;  // as the filesystem lists them, placed or not
    // Runs of its data one after another on the device: an extent that begins
    // where the one before it ended, or as far past it as the hole between
    // them is long, continues its piece.
    std::uint64_t pieces = 0;
    std::uint64_t fewest = 0;  // the fewest pieces its data could lie in, by the filesystem's largest extent
    // The bytes of its data outside its `fewest` largest pieces: what lies
    // elsewhere than the layout it could have. 0 when pieces <= fewest.
    std::uint64_t outside = 0;
    bool shared = false;  // some of its blocks are shared: left out of the figure and never moved
};

// One file's data gathered extent by extent as the filesystem lists them,
// batch after batch, into pieces (runs one after another on the device).
// Bounded whatever the file: past `maxKept` pieces only the counts grow, and
// the data of the pieces past it counts as lying outside the layout the file
// could have (such a file needs a move in any case).
inline constexpr std::size_t kMaxKeptPieces = 1'000'000;
class FilePieces {
public:
    explicit FilePieces(std::size_t maxKept = kMaxKeptPieces) : maxKept_(maxKept) {}
    void add(const FileExtent& extent);
    // Orders the pieces kept by their length.
    FileLayout layout(const LayoutLimits& limits);
    // Where on the device the pieces kept lie.
    const std::vector<DeviceRange>& kept() const { return kept_; }
    // Every piece is kept.
    bool whole() const { return pieces_ == kept_.size(); }

private:
    std::size_t maxKept_;
    std::vector<DeviceRange> kept_;
    std::uint64_t extents_ = 0, pieces_ = 0, bytes_ = 0, plainBytes_ = 0, encodedBytes_ = 0;
    std::uint64_t pieceEnd_ = 0;    // where on the device the piece in hand ends
    std::uint64_t logicalEnd_ = 0;  // where in the file its last extent ends
    bool canContinue_ = false, shared_ = false;
};

FileLayout layoutOf(const std::vector<FileExtent>& extents, const LayoutLimits& limits);

// The rule that chooses a file for moving, whatever the whole filesystem's
// figure: it lies in more pieces than it could by more than one for each
// 8 MiB of its data (or part of it). A file of 5 MiB is moved in 3 pieces or
// more, one of 40 MiB in 7 or more. Files that share blocks never are.
inline constexpr std::uint64_t kBytesPerExtraPiece = 8ull * 1024 * 1024;
bool needsMoving(const FileLayout& layout);

// Adds one file to the sums; `chosen`: it is to be moved (as needsMoving says,
// and big enough for the filesystem's step). Shared files are left out.
void addLayout(MeasureTally& sums, const FileLayout& layout, bool chosen);

// The figure: the share of the file data (in bytes) that lies outside the
// layout it could have, 0 to 100, rounded; 0 with no data.
std::uint64_t fragmentationFigure(const MeasureTally& sums);

// A figure of this much or more brings the next files-only run back to the
// filesystem (its measurement due at once), and the plan says so.
inline constexpr std::uint64_t kFigureAsksForDefrag = 10;

}  // namespace disks
