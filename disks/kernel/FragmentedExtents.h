#pragma once

// Where the extents of the files a measurement found fragmented lie on the
// device, for the marks of the ext4 and xfs space maps: the pieces the
// measurement read of each file (from the filesystem's tables where it scans
// them, else by FIEMAP through the handle the pinned walk opened), kept by
// inode, never by name; the map holds only a count per cell.

#include "kernel/FragmentationFigure.h"
#include "kernel/SpaceMapCells.h"

#include <cstddef>
#include <map>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace disks {

// No more ranges than this are kept for one filesystem (16 bytes each):
// a measurement that finds more gives no marks.
inline constexpr std::size_t kMaxMarkedRanges = 1'000'000;

class FragmentedExtents {
public:
    // A look at the files begins: what was known is forgotten, and only what
    // this look records stands.
    void beginLook();
    // The file by its inode, with the pieces its map or the filesystem's
    // tables were read into (none when it could not be mapped): their places
    // are kept when it is fragmented, forgotten when it is not (any more).
    // Outside a look (a file just moved), only while the marks are known.
    void record(ino_t inode, bool fragmented, const FilePieces* pieces);
    // The look ended; one that did not see every file it meant to leaves the marks unknown.
    void endLook(bool whole);
    // Files moved where no look follows them (a tool that moves them itself): unknown.
    void forget();

    // As the first whole look found them, before anything moved; nothing when there was none.
    const std::optional<std::vector<DeviceRange>>& first() const { return first_; }
    // As they stand now; nothing when unknown.
    std::optional<std::vector<DeviceRange>> now() const;

private:
    std::map<ino_t, std::vector<DeviceRange>> files_;
    std::size_t ranges_ = 0;
    bool looking_ = false, known_ = false, moved_ = false, overflowed_ = false;
    std::optional<std::vector<DeviceRange>> first_;
};

}  // namespace disks
