#pragma once

// Running one planned step: the filesystem tools it calls, what their output
// means, and what the step leaves in the state for the next run. The engine
// writes the state after each step; a step only changes its own fields, and
// only to what is wholly true when it ends (a scrub that was cancelled is
// recorded as one to resume, never as done).

#include "model/Model.h"
#include "kernel/PinnedWalk.h"
#include "steps/StepResults.h"
#include "kernel/ToolRunner.h"

#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace disks {

class FragmentedExtents;
class HealthReads;

// How often the progress inside one big file goes out in a real run.
inline constexpr std::chrono::milliseconds kProgressEvery = std::chrono::seconds(1);

struct StepContext {
    StepContext(const PlannedStep& plannedStep, const Filesystem& fs, FilesystemState& fsState)
        : step(plannedStep), filesystem(fs), state(fsState) {}

    const PlannedStep& step;
    const Filesystem& filesystem;
    FilesystemState& state;
    std::time_t now = 0;
    std::optional<Clock::time_point> deadline;                // the step's budget, when it has one
    std::function<StopReason()> shouldStop;                   // a signal, or the battery for a heavy step
    std::function<void(const std::string&)> detail;           // a tool's own line (shown with details)
    std::function<void(double)> percent;                      // the step's progress, 0..100
    std::function<void(std::uint64_t, std::uint64_t)> files;  // files done of the files to do, for the window
    // A file mover's: the bytes of the file in hand moved so far, as it goes (the progress by data).
    std::function<void(std::uint64_t)> movedBytes;
    // A file mover's: the data it has rewritten since the filesystem last
    // committed, whose old extents btrfs frees only at a commit (and which
    // fstatvfs does not show as taken until then).
    std::uint64_t rewrittenSinceCommit = 0;
    // An allocation failed while files were read: the walk stopped there,
    // its place kept as at any stop, and the step ends at the memory bound.
    bool memoryRanOut = false;
    // A big file's progress goes out no more often than this; a test's seam makes it shorter.
    std::chrono::milliseconds progressEvery = kProgressEvery;
    const std::set<std::string>* mountPoints = nullptr;  // the whole mount table's, which a walk never enters
    WalkSeams afterReadingFolder;                        // a test's; empty in every real run
    // Where the space map's marks of fragmented files are gathered; none for a filesystem whose map has none.
    FragmentedExtents* fragmentedExtents = nullptr;
    // The run's disks' health read ahead; none where each health step reads its own.
    HealthReads* healthReads = nullptr;

    const std::string& mountPoint() const { return filesystem.mount->target; }
    const std::string& device() const { return filesystem.device.devicePath; }
};

StepResult runStep(StepKind kind, StepContext& context);

// ---- Shared by the filesystems' steps -----------------------------------------

// How a step runs one tool, beyond its command line; read as
// `StepToolOptions().endingBy(cancel, kCancelGrace)`.
struct StepToolOptions {
    // Sees each line first (without terminal codes); false keeps it from the details.
    std::function<bool(const std::string&)> onLine;
    // How the tool is asked to end; empty: SIGTERM to its process group.
    std::function<void()> askToEnd;
    std::chrono::milliseconds grace = kEndGrace;  // from the request to end to SIGKILL
    std::optional<Clock::time_point> deadline;    // a bound of its own, in place of the step's budget
    bool useBudget = true;                        // false: only `deadline` (or the tools' limit) bounds it

    StepToolOptions&& seeingLines(std::function<bool(const std::string&)> see) && {
        onLine = std::move(see);
        return std::move(*this);
    }
    StepToolOptions&& endingBy(std::function<void()> ask, std::chrono::milliseconds allowed) && {
        askToEnd = std::move(ask);
        grace = allowed;
        return std::move(*this);
    }
    StepToolOptions&& boundBy(Clock::time_point bound) && {
        deadline = bound;
        return std::move(*this);
    }
    StepToolOptions&& withoutBudget() && {
        useBudget = false;
        return std::move(*this);
    }
};

// Runs a tool for the step: its lines go to the details (without terminal
// codes), the budget and the stop conditions apply.
ToolResult runForStep(StepContext& context, std::vector<std::string> argv, StepToolOptions options = {});

// The measurement after a defragmenter's work may take this long past the budget.
inline constexpr auto kMeasureGrace = std::chrono::minutes(2);

// ext2/3/4
// The error record's words when the mark for a full check cannot be written.
extern const char* const kUnmarkedText;
StepResult runExt4ErrorRecord(StepContext& context);
StepResult runExt4Defrag(StepContext& context);
StepResult runE2fsckReadOnly(StepContext& context);
// btrfs
StepResult runBtrfsDeviceStats(StepContext& context);
StepResult runBtrfsScrub(StepContext& context);
StepResult runBtrfsDefrag(StepContext& context);
StepResult runBtrfsBalance(StepContext& context);
// xfs
StepResult runXfsOnlineScrub(StepContext& context);
StepResult runXfsFsr(StepContext& context);
StepResult runXfsRepairReadOnly(StepContext& context);
// vfat
StepResult runFsckFatReadOnly(StepContext& context);
// every filesystem that can trim
StepResult runTrim(StepContext& context);
// each disk under a checked filesystem
StepResult runDiskHealth(StepContext& context);

}  // namespace disks
