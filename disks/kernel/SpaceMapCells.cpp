/*
 * Spreads byte ranges of a device over equal cells and boils each cell down to one kind and one
 * fill percentage. A tally gets its cells once, in the constructor; ranges are then summed into
 * them, a tail that could not be read is flagged, and finish turns the sums into a map without
 * changing the tally. Marks for fragmented files are counted apart from this, straight on a map
 * that already has its cells.
 */
#include "kernel/SpaceMapCells.h"

#include <algorithm>
#include <cmath>

namespace disks {

namespace {

constexpr std::uint64_t kBlock = 4096;

int slotOf(CellKind kind) {
    switch (kind) {
    case CellKind::Data: return 0;
    case CellKind::Metadata: return 1;
    case CellKind::System: return 2;
    case CellKind::Free:
    case CellKind::Unknown: break;
    }
    return 3;
}

// Turns slots 0 to 2 back into kinds, so the order must match slotOf.
constexpr CellKind kSlotKinds[] = {CellKind::Data, CellKind::Metadata, CellKind::System};

}  // namespace

std::uint64_t cellBytesFor(std::uint64_t deviceBytes, std::size_t cells) {
    if (cells == 0) cells = 1;
    // Rounded up twice, first to whole bytes per cell, then to whole blocks: 10,000,000 bytes in
    // 1,000 cells give 10,000, then 12,288.
    std::uint64_t bytes = (deviceBytes + cells - 1) / cells;
    bytes = (bytes + kBlock - 1) / kBlock * kBlock;
    return std::max(bytes, kBlock);
}

std::uint64_t deviceScaleCellBytes(std::uint64_t deviceBytes) {
    std::uint64_t bytes = 1024 * 1024;
    while (bytes < (deviceBytes + kMapCells - 1) / kMapCells) bytes *= 2;
    return bytes;
}

CellTally::CellTally(std::uint64_t deviceBytes, std::uint64_t cellBytes)
    : deviceBytes_(deviceBytes), cellBytes_(std::max(cellBytes, cellBytesFor(deviceBytes, kMaxMapCells))) {
    cells_.resize(deviceBytes_ == 0 ? 0 : std::size_t((deviceBytes_ + cellBytes_ - 1) / cellBytes_));
}

// The last cell may be shorter: with 10,000 bytes in cells of 4,096, cell 2 has 1,808. `cell` must
// be below the cell count, or the subtraction wraps.
std::uint64_t CellTally::lengthOf(std::size_t cell) const {
    const std::uint64_t start = std::uint64_t(cell) * cellBytes_;
    return std::min(cellBytes_, deviceBytes_ - start);
}

void CellTally::add(std::uint64_t start, std::uint64_t length, CellKind kind, double usedShare) {
    if (start >= deviceBytes_ || length == 0) return;
    // The length is cut to what remains of the device before it is added, so the sum cannot
    // overflow.
    const std::uint64_t end = std::min(deviceBytes_, start + std::min(length, deviceBytes_ - start));
    usedShare = std::clamp(usedShare, 0.0, 1.0);
    const int slot = slotOf(kind);
    for (std::size_t cell = std::size_t(start / cellBytes_); cell < cells_.size(); ++cell) {
        const std::uint64_t cellStart = std::uint64_t(cell) * cellBytes_;
        if (cellStart >= end) break;
        const std::uint64_t from = std::max(start, cellStart), to = std::min(end, cellStart + cellBytes_);
        const std::uint64_t overlap = to - from;
        if (slot < 3) cells_[cell].allocated[std::size_t(slot)] += overlap;
        cells_[cell].used += double(overlap) * usedShare;
    }
}

void CellTally::unknownFrom(std::uint64_t offset) {
    complete_ = false;
    // Rounding down makes the cell that holds `offset` unknown as a whole, even where ranges were
    // added to its beginning.
    for (std::size_t cell = std::size_t(std::min(offset, deviceBytes_) / cellBytes_); cell < cells_.size(); ++cell)
        cells_[cell].unknown = true;
}

SpaceMap CellTally::finish(const std::string& source, std::time_t made) const {
    SpaceMap map;
    map.source = source;
    map.made = made;
    map.deviceBytes = deviceBytes_;
    map.cellBytes = cellBytes_;
    map.complete = complete_;
    map.kinds.reserve(cells_.size());
    map.fill.reserve(cells_.size());
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const Cell& cell = cells_[i];
        if (cell.unknown) {
            map.kinds += char(CellKind::Unknown);
            map.fill.push_back(0);
            continue;
        }
        // On a tie the first slot wins: data before metadata before system.
        const auto most = std::max_element(cell.allocated.begin(), cell.allocated.begin() + 3);
        if (*most == 0) {
            map.kinds += char(CellKind::Free);
            map.fill.push_back(0);
            continue;
        }
        map.kinds += char(kSlotKinds[most - cell.allocated.begin()]);
        // Measured against the cell's real length, so a short last cell can reach 100 too; the cap
        // below holds when overlapping ranges add up to more.
        const double percent = cell.used * 100.0 / double(lengthOf(i));
        int rounded = int(std::lround(std::min(percent, 100.0)));
        if (rounded == 0 && cell.used > 0) rounded = 1;
        map.fill.push_back(std::uint8_t(rounded));
    }
    return map;
}

void markRanges(SpaceMap& map, const std::vector<DeviceRange>& ranges) {
    if (!map.hasPicture() || map.cellBytes == 0) return;
    map.fragmented.assign(map.cells(), 0);
    const std::uint64_t cells = map.cells();
    for (const DeviceRange& range : ranges) {
        // Without this, an empty range at 0 would get the end 0 - 1, which wraps, and mark every
        // cell.
        if (range.length == 0) continue;
        const std::uint64_t first = range.start / map.cellBytes;
        // The last byte's cell; a range that wraps past 2^64 ends at the last cell.
        const std::uint64_t end = range.start + range.length < range.start ? UINT64_MAX : range.start + range.length - 1;
        const std::uint64_t last = std::min(end / map.cellBytes, cells - 1);
        for (std::uint64_t cell = first; cell <= last && cell < cells; ++cell)
            if (map.fragmented[cell] < 255) ++map.fragmented[cell];
    }
}

}  // namespace disks
