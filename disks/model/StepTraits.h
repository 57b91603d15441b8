#pragma once

// What each kind of step is, in one row: its name in lines and events, what
// it is doing while it runs in the words of the progress window, whether
// it is heavy (it needs mains power unless the config says otherwise, gets the
// budget and is watched while it runs), whether it works on an unmounted
// device (then it needs the device still free when it starts) rather than on
// a mount, and whether it is a check's step (told with the last check) or an
// optimisation's (told with the last optimisation). The steps library keeps
// each kind's run function in a table of the same shape (kStepRunners in
// steps/Steps.cpp): the plan never links the tools.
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
    std::string_view activity;  // "checking every block": the filesystem is "it"
    bool heavy;
    bool onUnmounted;
    bool check;
};

inline constexpr std::size_t kStepKindCount = static_cast<std::size_t>(StepKind::Count);

inline constexpr std::array<StepTraits, kStepKindCount> kStepTraits = {{
    // kind, name, what it is doing, heavy, on an unmounted device, a check's
    {StepKind::Ext4ErrorRecord, "error record", "checking its error record", false, false, true},
    {StepKind::BtrfsDeviceStats, "device stats", "checking its device error counters", false, false, true},
    {StepKind::BtrfsScrub, "scrub", "checking every block", true, false, true},
    {StepKind::XfsOnlineScrub, "online check", "checking its metadata while mounted", true, false, true},
    {StepKind::E2fsckReadOnly, "read-only check", "checking it read-only", false, true, true},
    {StepKind::XfsRepairReadOnly, "read-only check", "checking it read-only", false, true, true},
    {StepKind::FsckFatReadOnly, "read-only check", "checking it read-only", false, true, true},
    {StepKind::Trim, "trim", "trimming", false, false, false},
    {StepKind::Ext4Defrag, "defragment", "defragmenting", true, false, false},
    {StepKind::BtrfsDefrag, "defragment", "defragmenting", true, false, false},
    {StepKind::XfsFsr, "defragment", "defragmenting", true, false, false},
    {StepKind::BtrfsBalance, "consolidate free space", "consolidating free space", true, false, false},
    {StepKind::DiskHealth, "health", "reading its disks' own health", false, false, true},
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

// A name that several kinds share ("read-only check", "defragment") is kept
// and told as one: those kinds agree on whether they are a check's, and the
// progress window, which knows a step by its name, says one thing of them.
constexpr bool sharedNamesAgree(const std::array<StepTraits, kStepKindCount>& rows) {
    for (const StepTraits& one : rows)
        for (const StepTraits& other : rows)
            if (one.name == other.name && (one.check != other.check || one.activity != other.activity)) return false;
    return true;
}
static_assert(sharedNamesAgree(kStepTraits),
              "kinds that share a step name must agree on whether they are a check's and on what they are doing");

// Every kind has its name and its words in the progress window.
constexpr bool everyRowHasItsWords(const std::array<StepTraits, kStepKindCount>& rows) {
    for (const StepTraits& traits : rows)
        if (traits.name.empty() || traits.activity.empty()) return false;
    return true;
}
static_assert(everyRowHasItsWords(kStepTraits), "every step kind needs its name and what it is doing, in words");

constexpr const StepTraits& traitsOf(StepKind kind) { return kStepTraits[static_cast<std::size_t>(kind)]; }

constexpr bool isHeavy(StepKind kind) { return traitsOf(kind).heavy; }

// Whether a step's name, as the results keep it, is one of the check's
// ("error record", "scrub" ...); false for a name no kind has.
constexpr bool isCheckStep(std::string_view stepName) {
    for (const StepTraits& traits : kStepTraits)
        if (traits.name == stepName) return traits.check;
    return false;
}

// The step's name in lines and events: "error record", "scrub", "trim" ...
inline std::string stepName(StepKind kind) { return std::string(traitsOf(kind).name); }

// What the step of that name (as its events give it) is doing, in words:
// "checking every block"; empty for a name no kind has.
constexpr std::string_view activityOfStep(std::string_view stepName) {
    for (const StepTraits& traits : kStepTraits)
        if (traits.name == stepName) return traits.activity;
    return {};
}

}  // namespace disks
