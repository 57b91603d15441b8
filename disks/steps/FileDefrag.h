#pragma once

// Defragmentation file by file, so that a budget can stop the work after the
// file in hand and the next run goes on after the last file done. Where the
// filesystem's own tables are scanned (FileScan) the files come from them and
// each one chosen is opened by its handle and checked on it (FileByHandle);
// elsewhere the engine walks the filesystem itself (PinnedWalk). Either way a
// file is acted on through the descriptor it was opened as, never by its
// name. The figures come from the scan's extents or the engine's own extent
// maps (FIEMAP) of the walk's handles, reckoned by FragmentationFigure.

#include "kernel/FragmentationFigure.h"
#include "kernel/PinnedWalk.h"
#include "steps/Steps.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace disks {

// A walk that saw every file it was meant to: not stopped, not cut at the
// most files one run walks, its root opened. Only such a walk's figures are
// the whole tree's.
bool wholeWalk(const WalkTally& walk);

// Which files a filesystem's step moves, beside the rule of needsMoving.
struct FileChoice {
    std::string fsType;         // whose largest extent sets the layout a file could have
    std::uint64_t minSize = 0;  // files of this size or less are left alone
};
FileChoice choiceFor(const StepContext& context, std::uint64_t minSize = 0);

// How fragmented the filesystem's files are, from one walk (or a walk going
// on from the sums a stopped one kept).
struct Fragmentation : MeasureTally {
    std::map<ino_t, std::uint32_t> fragmentedInodes;  // kept only when asked, at most kMaxKeptInodes
    WalkTally walk;
    // The data of the largest file in more than one extent this walk looked
    // at: what a tool that rewrites a file whole (xfs_fsr) takes at once.
    std::uint64_t largestRewritable = 0;

    // 0 (all file data in the layout it could have) to 100.
    std::uint64_t figure() const { return fragmentationFigure(*this); }
};
inline constexpr std::size_t kMaxKeptInodes = 1'000'000;

Fragmentation measureFragmentation(StepContext& context, const FileChoice& choice, bool keepInodes = false,
                                   std::optional<Clock::time_point> deadline = std::nullopt);

// The measurement after the work: the filesystem's journal committed first
// (syncfs), so that what the moves wrote and freed is where the kernel now
// keeps it, then a whole measurement, bounded by kMeasureGrace. A fresh
// measurement of the same tree gives the same figure.
Fragmentation measureAfterWork(StepContext& context, const FileChoice& choice, bool keepInodes = false);

// Commits the filesystem's journal and writes out its data (syncfs on its
// mount point), so that blocks the moves freed are free. False when it could
// not be opened or synced.
bool commitFilesystem(const std::string& mountPoint);

// The measurement that decides a defragmentation: it goes on after the last
// file that a measurement stopped before its end looked at, from its sums
// (measureResumeAfter and measureSoFar in the state), and when stopped in turn
// leaves there where the next one goes on. Its figures are the whole tree's
// only when its walk was not stopped. Bounded by the step's budget.
Fragmentation measureGoingOn(StepContext& context, const FileChoice& choice, bool keepInodes = false);

// Keeps a whole measurement in the state, where it stands until the next one
// is due (measure-days), or sooner; any place and sums of
// a stopped one are done with.
// The next files-only run comes back to it at once when files still need
// moving and the figure is kFigureAsksForDefrag or more.
void keepMeasurement(StepContext& context, const Fragmentation& measured);
// A measurement that a budget or the battery stopped goes on at the next run,
// whatever its interval says; after a signal it goes on at the next run that
// measures.
void measurementStopped(StepContext& context, StopReason reason);

// The extents now of the files `before` names by inode (a file gone or
// unmapped counts as it was), from one walk bounded by `deadline` after the
// filesystem is committed; the same walk measures the whole tree into `whole`
// when given.
std::uint64_t extentsNow(StepContext& context, const FileChoice& choice, const std::map<ino_t, std::uint32_t>& before,
                         std::optional<Clock::time_point> deadline, Fragmentation* whole = nullptr);

// What became of one file.
enum class MoveOutcome {
    Moved,           // rewritten
    Busy,            // in use in a way that forbids the move (a lease, a swap file, immutable), left for later
    Program,         // any execute bit, or being run: never moved
    NoRoom,          // moving it would leave the filesystem under its share of free space
    AlreadyOptimal,  // no better place found for it
    Failed,          // an error
};
struct MoveResult {
    MoveOutcome outcome = MoveOutcome::Failed;
    int error = 0;     // errno of the failure
    std::string what;  // the call that failed
};
// Moves one file through the descriptor it was opened as (`folder`: its
// folder's, or the mount's root where it was opened by handle, with no name);
// `context` gives the stop conditions.
using FileMover = std::function<MoveResult(const PinnedFile& file, StepContext& context)>;

struct FileDefragResult {
    int filesDone = 0, filesFailed = 0, filesBusy = 0, filesOptimal = 0, filesPrograms = 0, filesNoRoom = 0;
    int filesTried = 0;
    int filesTotal = 0;  // the fragmented files a measurement found, for the progress and the line
    std::uint64_t extentsBefore = 0, extentsAfter = 0;  // of the files moved
    std::uint64_t bytesDone = 0;                        // the data of the files tried
    StopReason stopped = StopReason::None;
    int firstError = 0;  // of the first failure
    std::string firstErrorWhat;
    WalkTally walk;
};

// Looks at the files after the position in `context.state.defragResumeAfter`
// (an inode number where the filesystem's tables are scanned and its files
// open by handle, else a place in the walk), moves each one that needs it
// (needsMoving, over the choice's size, decided again on the file opened)
// with `move`, and leaves in the state where the next run goes on (empty when
// the look ended). `measured`: what a measurement found, for the progress (files
// and their data).
FileDefragResult defragFiles(StepContext& context, const FileChoice& choice, const MeasureTally& measured,
                             const FileMover& move);

// The defragmentation step of a filesystem whose files the engine moves one
// by one with `move`: the measurement that decides it (measureGoingOn), the
// moves (defragFiles) and, when some file was moved, the measurement after
// them (measureAfterWork); its line says both figures.
StepResult runFileDefragStep(StepContext& context, const FileMover& move);

// The line of a measurement that found no file to move: "fragmentation 4%,
// no defragmentation needed", its figure before and after the same.
StepResult unmovedResult(const Fragmentation& measured);
// The line of a defragmentation that moved files: "fragmentation 61% -> 2%,
// 9 files defragmented, extents 3012 -> 11" and what was left; the figure
// after is "unknown" when its measurement was cut short.
StepResult movedResult(const Fragmentation& before, const Fragmentation& after, const FileDefragResult& work);
// "fragmentation 61%" or "fragmentation unknown" for a measurement cut short.
std::string figureText(const Fragmentation& measured);

// "17 of 60 files done", for the line of a defragmentation that was stopped.
std::string filesDoneText(const FileDefragResult& result);

// The step's failure when files were tried and none was moved for an error
// (not busy, not already in place): the reason, and for EPERM or ENOSYS that
// the service's system call filter refused it. Nothing when some were moved.
std::optional<StepResult> failureOfNoneMoved(const FileDefragResult& result);

// Whether an errno means the system call itself was refused, as a seccomp filter refuses.
bool isRefusedCall(int error);

// ", 2 in use left alone, 1 program left alone, ..." for the fragmented files
// the moves left, or "".
std::string movesLeftNotes(const FileDefragResult& result);

// ", N files left alone: ..." for what the walk left out, or "".
std::string walkNotes(const WalkTally& walk);

}  // namespace disks
