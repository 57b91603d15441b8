#pragma once

// Defragmentation file by file: the engine walks the filesystem itself
// (PinnedWalk), so that a budget can stop the work after the file in hand and
// the next run goes on after the last file done, and so that every file is
// acted on through the handle the walk opened, never by its name. The figures
// (extents, the fragmentation score) come from the engine's own extent maps
// (FIEMAP) of those handles.

#include "steps/PinnedWalk.h"
#include "steps/Steps.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace disks {

struct FileChoice {
    std::uint64_t minSize = 0;  // files of this size or less are left alone
    bool skipShared = false;    // leave files whose data is shared (snapshots, reflinks)
};

struct ExtentMap {
    std::uint32_t extents = 0;
    bool shared = false;  // some extent's data is shared (only looked for when asked)
};

// The open file's extents; nothing when it cannot be mapped. `waitForWriteback`:
// after the file's data in flight has reached the disk, as a rewrite may still
// be being written when the call that made it returns.
std::optional<ExtentMap> mapExtents(int fd, bool lookForShared, bool waitForWriteback = false);

// The score's scale, as e4defrag's: 0-30 no problem, 31-55 a little
// fragmented, 56 and up needs defragmentation.
inline constexpr std::uint64_t kScoreNeedsDefrag = 56;

// The fewest extents a file of `size` bytes can have: one per 128 MiB.
std::uint64_t neededExtents(std::uint64_t size);

// How fragmented the filesystem's files are, from one walk.
struct Fragmentation {
    std::uint64_t files = 0;  // files with data that were mapped
    std::uint64_t extents = 0, needed = 0;
    std::uint64_t fragmentedFiles = 0;  // files (chosen by the FileChoice) with more extents than needed
    std::uint64_t fragmentedExtents = 0;
    std::map<ino_t, std::uint32_t> fragmentedInodes;  // kept only when asked, at most kMaxKeptInodes
    WalkTally walk;

    // 0 (every file in as few extents as its size allows) to 100: the share of
    // all extents that are more than the files need.
    std::uint64_t score() const;
};
inline constexpr std::size_t kMaxKeptInodes = 1'000'000;

Fragmentation measureFragmentation(StepContext& context, const FileChoice& choice, bool keepInodes = false,
                                   std::optional<Clock::time_point> deadline = std::nullopt);

// The measurement that decides a defragmentation: it goes on after the last
// file that a measurement stopped before its end looked at, from its sums
// (measureResumeAfter and measureSoFar in the state), and when stopped in turn
// leaves there where the next one goes on. Its figures are the whole tree's
// only when its walk was not stopped. Bounded by the step's budget.
Fragmentation measureGoingOn(StepContext& context, const FileChoice& choice, bool keepInodes = false);

// Keeps a whole measurement in the state, where it stands until the next one
// is due (measure-days), or sooner when `needsDefrag`; any place and sums of
// a stopped one are done with.
void keepMeasurement(StepContext& context, const Fragmentation& measured, bool needsDefrag);
// A measurement that a budget or the battery stopped goes on at the next run,
// whatever its interval says; after a signal it goes on at the next run that
// measures.
void measurementStopped(StepContext& context, StopReason reason);

// The extents now of the files `before` names by inode (a file gone or
// unmapped counts as it was), from one walk bounded by `deadline`; the same
// walk measures the whole tree into `whole` when given.
std::uint64_t extentsNow(StepContext& context, const std::map<ino_t, std::uint32_t>& before,
                         std::optional<Clock::time_point> deadline, Fragmentation* whole = nullptr);

// What became of one file.
enum class MoveOutcome {
    Moved,           // rewritten
    Busy,            // in use in a way that forbids the move (a lease, a swap file, immutable), left for later
    AlreadyOptimal,  // no better place found for it
    Failed,          // an error
};
struct MoveResult {
    MoveOutcome outcome = MoveOutcome::Failed;
    int error = 0;     // errno of the failure
    std::string what;  // the call that failed
};
// Moves one file through its pinned handle; `context` gives the stop conditions.
using FileMover = std::function<MoveResult(const PinnedFile& file, StepContext& context)>;

struct FileDefragResult {
    int filesDone = 0, filesFailed = 0, filesBusy = 0, filesOptimal = 0;
    int filesTried = 0;
    int filesTotal = 0;  // the fragmented files a measurement found, for the progress and the line
    std::uint64_t extentsBefore = 0, extentsAfter = 0;
    StopReason stopped = StopReason::None;
    int firstError = 0;  // of the first failure
    std::string firstErrorWhat;
    WalkTally walk;
};

// Walks the files after the position in `context.state.defragResumeAfter`,
// moves each fragmented one with `move`, and leaves in the state where the
// next run goes on (empty when the walk ended). `expected`: the number of
// fragmented files a measurement found, for the progress.
FileDefragResult defragFiles(StepContext& context, const FileChoice& choice, std::uint64_t expected,
                             const FileMover& move);

// "17 of 60 files done", for the line of a defragmentation that was stopped.
std::string filesDoneText(const FileDefragResult& result);

// The step's failure when files were tried and none was moved for an error
// (not busy, not already in place): the reason, and for EPERM or ENOSYS that
// the service's system call filter refused it. Nothing when some were moved.
std::optional<StepResult> failureOfNoneMoved(const FileDefragResult& result);

// Whether an errno means the system call itself was refused, as a seccomp filter refuses.
bool isRefusedCall(int error);

// ", N files left alone: ..." for what the walk left out, or "".
std::string walkNotes(const WalkTally& walk);

}  // namespace disks
