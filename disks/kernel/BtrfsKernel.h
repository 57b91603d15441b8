#pragma once

// What a mounted btrfs tells through the kernel's own calls on a handle of its
// mount point, so that reading it starts no tool: its device error counters,
// whether it holds snapshots, whether a balance runs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace disks {

// One device's counters, in the kernel's order: write, read and flush IO
// errors, corruption and generation errors.
struct BtrfsDeviceCounters {
    std::uint64_t devid = 0;
    std::string path;  // the device as the kernel names it
    std::array<std::uint64_t, 5> values{};
    std::uint64_t sum() const;
};

// Each device's counters; nothing when the kernel does not answer.
std::optional<std::vector<BtrfsDeviceCounters>> readBtrfsDeviceCounters(const std::string& mountPoint);

// The names the counters have in `btrfs device stats`, for the lines that show them.
extern const std::array<const char*, 5> kBtrfsCounterNames;

// Whether any subvolume is a snapshot (its root item keyed by the generation it
// was taken at). Needs root; nothing when it cannot be read.
std::optional<bool> readBtrfsHasSnapshots(const std::string& mountPoint);

// Whether a balance is running or paused. Needs root; nothing when unknown.
std::optional<bool> readBtrfsBalanceRunning(const std::string& mountPoint);

}  // namespace disks
