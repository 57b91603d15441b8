#pragma once

// The space map of one filesystem, as the engine keeps it in the state folder
// for the window: equal cells along the device, each with how much of it is
// used and what holds it. It holds figures only, never a file name, so any
// user may read it; the window parses it with this code and no root code.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace disks {

// What holds the most of a cell. A btrfs chunk keeps its kind when it is
// empty: an allocated, empty data chunk is a data cell with fill 0.
enum class CellKind : char {
    Free = 'f',      // nothing allocated (ext4/xfs free space; btrfs unallocated)
    Data = 'd',      // file data
    Metadata = 'm',  // the filesystem's own structures
    System = 's',    // btrfs system chunks
    Unknown = 'u',   // not read (the map stopped at its time limit)
};

struct SpaceMap {
    std::string source;             // "getfsmap", "btrfs chunks"; empty when there is no picture
    std::string reason;             // why there is no picture, when there are no cells
    std::time_t made = 0;
    std::uint64_t deviceBytes = 0;  // what the cells span
    std::uint64_t cellBytes = 0;
    bool complete = true;           // false: read only up to its time limit, the rest Unknown
    std::string kinds;              // one CellKind letter per cell
    std::vector<std::uint8_t> fill; // per cell, percent used, 0..100
    // Per cell, how many extents of the files the engine found fragmented lie
    // in it (255: that many or more); empty when no measurement of the files
    // goes with this map. Counts only: which files they are is no one's to read here.
    std::vector<std::uint8_t> fragmented;

    std::size_t cells() const { return kinds.size(); }
    bool hasPicture() const { return !kinds.empty(); }
    bool hasMarks() const { return !fragmented.empty(); }
    // The same picture: the cells alone, not when or how it was read. The
    // marks count where both maps have them.
    bool sameCells(const SpaceMap& other) const {
        return kinds == other.kinds && fill == other.fill &&
               (!hasMarks() || !other.hasMarks() || fragmented == other.fragmented);
    }
};

// ext4 and xfs maps have this many cells; a btrfs map at most this many, on
// a scale of its device's size alone; none more than kMaxMapCells.
inline constexpr std::size_t kMapCells = 1024;
inline constexpr std::size_t kMaxMapCells = 4096;

// "<stateDir>/map-<uuid>.json" and "<stateDir>/map-<uuid>-before.json"; empty
// for an unsafe UUID.
std::string spaceMapPath(const std::string& stateDir, const std::string& uuid, bool before = false);

// One JSON object on one line:
// {"format":1,"source":"getfsmap","made":"2026-12-18T20:50:00Z","device_bytes":N,
//  "cell_bytes":N,"complete":true,"kinds":"ffdd...","fill":"00643f...","reason":""}
// "fill" gives each cell's percent as two hex digits; "fragmented", only in a
// map with marks, each cell's count of fragmented files' extents the same way.
// A map without it (as every map made before the marks) has no marks.
std::string formatSpaceMap(const SpaceMap& map);

// Empty, with the reason in `error`, for anything that is not such a map
// (unknown format number, cells and fill of different counts, a fill over 100).
std::optional<SpaceMap> parseSpaceMap(const std::string& text, std::string& error);

}  // namespace disks
