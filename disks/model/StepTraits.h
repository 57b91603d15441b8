#pragma once

// What each kind of step is, in one row: its name in lines and events, whether
// it is heavy (it needs mains power unless the config says otherwise, gets the
// budget and is watched while it runs) and whether it works on an unmounted
// device (then it needs the device still free when it starts) rather than on
// a mount. The steps library keeps each kind's run function in a table of the
// same shape (kStepRunners in steps/Steps.cpp): the plan never links the tools.
// Both tables fail to compile when a kind is missing.

#include "model/Model.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace disks {

struct StepTraits {
    StepKind kind;
    std::string_view name;
    bool heavy;
    bool onUnmounted;
};

inline constexpr std::size_t kStepKindCount = static_cast<std::size_t>(StepKind::Count);

inline constexpr std::array<StepTraits, kStepKindCount> kStepTraits = {{
    {StepKind::Ext4ErrorRecord, "error record", false, false},
    {StepKind::BtrfsDeviceStats, "device stats", false, false},
    {StepKind::BtrfsScrub, "scrub", true, false},
    {StepKind::XfsOnlineScrub, "online check", true, false},
    {StepKind::E2fsckReadOnly, "read-only check", false, true},
    {StepKind::XfsRepairReadOnly, "read-only check", false, true},
    {StepKind::FsckFatReadOnly, "read-only check", false, true},
    {StepKind::Trim, "trim", false, false},
    {StepKind::Ext4Defrag, "defragment", true, false},
    {StepKind::BtrfsDefrag, "defragment", true, false},
    {StepKind::XfsFsr, "defragment", true, false},
    {StepKind::BtrfsBalance, "consolidate free space", true, false},
    {StepKind::DiskHealth, "health", false, false},
}};

// Every row in the place of its kind, so that a table indexed by kind finds it
// and a kind left out (the array's size gives it an empty row) does not compile.
template <typename Row, std::size_t N>
constexpr bool coversEveryStepKind(const std::array<Row, N>& rows) {
    if (N != kStepKindCount) return false;
    for (std::size_t index = 0; index < N; ++index) {
        if (static_cast<std::size_t>(rows[index].kind) != index) return false;
    }
    return true;
}
static_assert(coversEveryStepKind(kStepTraits), "kStepTraits needs one row per StepKind, in the enum's order");

constexpr const StepTraits& traitsOf(StepKind kind) { return kStepTraits[static_cast<std::size_t>(kind)]; }

constexpr bool isHeavy(StepKind kind) { return traitsOf(kind).heavy; }

// The step's name in lines and events: "error record", "scrub", "trim" ...
inline std::string stepName(StepKind kind) { return std::string(traitsOf(kind).name); }

}  // namespace disks
