#pragma once

// Gathers what the kernel tells of ranges along a device into the map's equal
// cells. No OS calls: the readers of each filesystem feed it.

#include "state/SpaceMapFormat.h"

#include <array>
#include <cstdint>
#include <vector>

namespace disks {

class CellTally {
public:
    // `cellBytes` is raised when `deviceBytes` would need more than kMaxMapCells.
    CellTally(std::uint64_t deviceBytes, std::uint64_t cellBytes);

    // The bytes [start, start + length) are allocated to `kind`, of which the
    // share `usedShare` (0..1) is in use. Ranges beyond the device are cut off.
    void add(std::uint64_t start, std::uint64_t length, CellKind kind, double usedShare = 1.0);
    // Nothing is known from `offset` on: the reading stopped there.
    void unknownFrom(std::uint64_t offset);

    // A cell that holds anything allocated has the kind of the most of it and
    // at least 1% fill when anything in it is used; the rest is free.
    SpaceMap finish(const std::string& source, std::time_t made) const;

    std::uint64_t cellBytes() const { return cellBytes_; }

private:
    struct Cell {
        std::array<std::uint64_t, 4> allocated{};  // Data, Metadata, System, Free (unused)
        double used = 0;
        bool unknown = false;
    };
    std::uint64_t lengthOf(std::size_t cell) const;

    std::uint64_t deviceBytes_, cellBytes_;
    std::vector<Cell> cells_;
    bool complete_ = true;
};

// Bytes [start, start + length) along the device.
struct DeviceRange {
    std::uint64_t start = 0, length = 0;
};

// Gives `map` its marks: in each cell, how many of `ranges` (the extents of
// fragmented files) lie in it, at most 255. Ranges beyond the cells are left
// out; a map without cells gets no marks.
void markRanges(SpaceMap& map, const std::vector<DeviceRange>& ranges);

// Cells for a device of `deviceBytes` split into about `cells` parts, rounded up to whole 4 KiB.
std::uint64_t cellBytesFor(std::uint64_t deviceBytes, std::size_t cells);

// A scale that depends on the device's size alone, for a map whose layout
// moves (btrfs chunks): the smallest power of two of at least 1 MiB that
// needs no more than kMapCells cells, so that cells fall on btrfs's 1 MiB
// boundaries.
std::uint64_t deviceScaleCellBytes(std::uint64_t deviceBytes);

}  // namespace disks
