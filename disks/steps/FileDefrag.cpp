#include "steps/FileDefrag.h"

#include "base/FileDescriptor.h"
#include "plan/Planner.h"
#include "kernel/FileMap.h"
#include "kernel/FragmentedExtents.h"
#include "kernel/TableScans.h"
#include "model/Words.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace disks {

namespace {

WalkRoot rootOf(const StepContext& context) {
    WalkRoot root;
    root.mountPoint = context.mountPoint();
    root.mountId = static_cast<std::uint64_t>(context.filesystem.mount->mountId);
    if (context.mountPoints) root.mountPoints = *context.mountPoints;
    // The walk's own root is where it starts, not a name to leave alone.
    root.mountPoints.erase(root.mountPoint);
    return root;
}

// `acting`: the walk that moves files, the one a test's seam pauses.
WalkBounds boundsOf(const StepContext& context, std::optional<Clock::time_point> deadline, bool acting = false) {
    WalkBounds bounds;
    bounds.deadline = deadline;
    bounds.shouldStop = context.shouldStop;
    bounds.afterReadingFolder.budgetSpent = context.afterReadingFolder.budgetSpent;
    if (acting) bounds.afterReadingFolder.pause = context.afterReadingFolder.pause;
    return bounds;
}

LayoutLimits limitsOf(const FileChoice& choice, const PinnedFile& file) {
    return layoutLimitsFor(choice.fsType, static_cast<std::uint64_t>(file.info->st_blksize));
}

bool isChosen(const FileChoice& choice, const PinnedFile& file, const FileLayout& layout) {
    return static_cast<std::uint64_t>(file.info->st_size) > choice.minSize && needsMoving(layout);
}

std::optional<FileLayout> layoutFrom(std::optional<FilePieces>& pieces, const LayoutLimits& limits) {
    if (!pieces) return std::nullopt;
    return pieces->layout(limits);
}

// Adds one file, as `layout` found it, to `measured`; whether it is chosen for moving.
bool addFile(Fragmentation& measured, const PinnedFile& file, const FileChoice& choice,
             const std::optional<FileLayout>& layout, bool keepInodes) {
    if (file.info->st_size == 0 || !layout || layout->bytes == 0) return false;
    const bool chosen = isChosen(choice, file, *layout);
    addLayout(measured, *layout, chosen);
    if (layout->extents > 1 && !layout->shared)
        measured.largestRewritable = std::max(measured.largestRewritable, layout->bytes);
    if (chosen && keepInodes && measured.fragmentedInodes.size() < kMaxKeptInodes)
        measured.fragmentedInodes[file.info->st_ino] = static_cast<std::uint32_t>(layout->extents);
    return chosen;
}

ScanRoot scanRootOf(const StepContext& context) {
    ScanRoot root;
    root.mountPoint = context.mountPoint();
    root.mountId = static_cast<std::uint64_t>(context.filesystem.mount->mountId);
    if (!context.filesystem.mount->fsRoot.empty()) root.fsRoot = context.filesystem.mount->fsRoot;
    return root;
}

// A file from the tables as the sums and the marks take a walked one: its handle, where the scan opened one.
PinnedFile pinnedOf(const TableFile& file) {
    PinnedFile pinned;
    pinned.fd = file.fd;
    pinned.info = file.info;
    return pinned;
}

LayoutLimits limitsOf(const FileChoice& choice, const TableFile& file) {
    return layoutLimitsFor(choice.fsType, static_cast<std::uint64_t>(file.info->st_blksize));
}

// Reads the files after `after` (a scan's position, empty for all) from the
// filesystem's own tables where it has a scan; false when it has none or
// `after` is a walk's place, and the walk reads them.
bool scanned(const StepContext& context, const FileChoice& choice, std::optional<Clock::time_point> deadline,
             const std::string& after, WalkTally& tally, const ScanVisitor& visit) {
    if (!hasTableScan(choice.fsType)) return false;
    const std::optional<std::uint64_t> afterInode = after.empty() ? std::uint64_t(0) : scanPositionInode(after);
    if (!afterInode) return false;
    auto scan = scanFiles(choice.fsType, scanRootOf(context), boundsOf(context, deadline), *afterInode, visit);
    if (!scan) return false;
    tally = *scan;
    return true;
}

// Reads the files after `after` (a position as the state keeps it) from the
// filesystem's own tables where it has a scan, else by the walk, and adds
// them to `measured`; `lastLooked` is the position of the last file it added.
void measureInto(Fragmentation& measured, StepContext& context, const FileChoice& choice, bool keepInodes,
                 std::optional<Clock::time_point> deadline, const std::string& after, std::string& lastLooked) {
    FragmentedExtents* marks = context.fragmentedExtents;
    if (marks) marks->beginLook();
    std::uint64_t lastInode = 0;
    const bool byScan = scanned(context, choice, deadline, after, measured.walk, [&](const TableFile& file) {
        lastInode = file.inode;
        if (file.info->st_size == 0 || !file.pieces) return true;
        const PinnedFile pinned = pinnedOf(file);
        if (addFile(measured, pinned, choice, file.pieces->layout(limitsOf(choice, file)), keepInodes) && marks)
            marks->record(pinned, true, file.pieces);
        return true;
    });
    if (byScan) {
        if (lastInode) lastLooked = scanPosition(lastInode);
    } else {
        WalkPosition lastPlace;
        measured.walk =
            walkPinned(rootOf(context), boundsOf(context, deadline), splitPosition(after), [&](const PinnedFile& file) {
                lastPlace = *file.position;
                if (file.info->st_size == 0) return true;
                auto pieces = readFilePieces(file.fd);
                if (addFile(measured, file, choice, layoutFrom(pieces, limitsOf(choice, file)), keepInodes) && marks)
                    marks->record(file, true, &*pieces);
                return true;
            });
        lastLooked = joinPosition(lastPlace);
    }
    // A look that went on from a place saw only its part of the files: the marks are the whole tree's or none.
    if (marks) marks->endLook(wholeWalk(measured.walk) && after.empty());
}

}  // namespace

bool wholeWalk(const WalkTally& walk) {
    return walk.stopped == StopReason::None && !walk.fileLimit && walk.rootError.empty();
}

FileChoice choiceFor(const StepContext& context, std::uint64_t minSize) {
    FileChoice choice;
    choice.fsType = context.filesystem.fsType;
    choice.minSize = minSize;
    return choice;
}

bool commitFilesystem(const std::string& mountPoint) {
    // The mount point itself, never a name below it.
    const UniqueFd root(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return root && ::syncfs(root.get()) == 0;
}

Fragmentation measureFragmentation(StepContext& context, const FileChoice& choice, bool keepInodes,
                                   std::optional<Clock::time_point> deadline) {
    Fragmentation measured;
    std::string lastLooked;
    measureInto(measured, context, choice, keepInodes, deadline ? deadline : context.deadline, {}, lastLooked);
    return measured;
}

Fragmentation measureAfterWork(StepContext& context, const FileChoice& choice, bool keepInodes) {
    commitFilesystem(context.mountPoint());
    return measureFragmentation(context, choice, keepInodes, Clock::now() + kMeasureGrace);
}

Fragmentation measureGoingOn(StepContext& context, const FileChoice& choice, bool keepInodes) {
    FilesystemState& state = context.state;
    Fragmentation measured;
    std::string after;
    // Sums without their place, or a place without its sums, are no start to go on from.
    if (state.measureSoFar && !state.measureResumeAfter.empty()) {
        static_cast<MeasureTally&>(measured) = *state.measureSoFar;
        after = state.measureResumeAfter;
    }
    std::string lastLooked;
    measureInto(measured, context, choice, keepInodes, context.deadline, after, lastLooked);
    if (measured.walk.stopped == StopReason::None || !measured.walk.rootError.empty()) return measured;
    // Stopped: what it looked at is kept, and the next measurement goes on after it.
    if (!lastLooked.empty()) {
        state.measureResumeAfter = lastLooked;
        state.measureSoFar = static_cast<const MeasureTally&>(measured);
    }
    return measured;
}

void keepMeasurement(StepContext& context, const Fragmentation& measured) {
    FilesystemState& state = context.state;
    state.lastMeasure = context.now;
    state.measureScore = measured.figure();
    state.measureFiles = measured.files;
    state.measureNeedsDefrag = measured.fragmentedFiles > 0 && measured.figure() >= kFigureAsksForDefrag;
    state.measureInterrupted = false;
    state.measureResumeAfter.clear();
    state.measureSoFar.reset();
}

void measurementStopped(StepContext& context, StopReason reason) {
    if (reason == StopReason::Deadline || reason == StopReason::Battery || reason == StopReason::MemoryBound)
        context.state.measureInterrupted = true;
}

std::uint64_t extentsNow(StepContext& context, const FileChoice& choice, const std::map<ino_t, std::uint32_t>& before,
                         std::optional<Clock::time_point> deadline, Fragmentation* whole) {
    commitFilesystem(context.mountPoint());
    std::map<ino_t, std::uint32_t> now = before;
    FragmentedExtents* marks = context.fragmentedExtents;
    if (marks) marks->beginLook();
    // One file as it lies now: `piecesNow` reads it, the moved ones after their writeback.
    auto look = [&](const PinnedFile& file, const LayoutLimits& limits, const auto& piecesNow) {
        if (file.info->st_size == 0) return true;
        const auto found = now.find(file.info->st_ino);
        if (found == now.end() && !whole) return true;
        FilePieces* pieces = piecesNow(found != now.end());
        const std::optional<FileLayout> layout =
            pieces ? std::optional<FileLayout>(pieces->layout(limits)) : std::nullopt;
        if (found != now.end() && layout) found->second = static_cast<std::uint32_t>(layout->extents);
        // Measured whole, the look marks every fragmented file, also those the measurement before it did not keep.
        const bool chosen =
            whole ? addFile(*whole, file, choice, layout, false) : layout && isChosen(choice, file, *layout);
        if (marks && (chosen || found != now.end())) marks->record(file, chosen, pieces);
        return true;
    };
    WalkTally walk;
    std::optional<FilePieces> reread;
    const bool byScan = scanned(context, choice, deadline, {}, walk, [&](const TableFile& file) {
        return look(pinnedOf(file), limitsOf(choice, file), [&](bool moved) -> FilePieces* {
            // A moved file is read again on its handle once its writeback is done.
            if (!moved || file.fd < 0) return file.pieces;
            reread = readFilePieces(file.fd, true);
            return reread ? &*reread : nullptr;
        });
    });
    if (!byScan)
        walk = walkPinned(rootOf(context), boundsOf(context, deadline), {}, [&](const PinnedFile& file) {
            return look(file, limitsOf(choice, file), [&](bool moved) -> FilePieces* {
                reread = readFilePieces(file.fd, moved);
                return reread ? &*reread : nullptr;
            });
        });
    if (marks) marks->endLook(wholeWalk(walk));
    if (whole) whole->walk = walk;
    std::uint64_t sum = 0;
    for (const auto& [inode, extents] : now) sum += extents;
    return sum;
}

FileDefragResult defragFiles(StepContext& context, const FileChoice& choice, const MeasureTally& measured,
                             const FileMover& move) {
    FileDefragResult result;
    const std::uint64_t expected = measured.fragmentedFiles;
    result.filesTotal = static_cast<int>(std::min<std::uint64_t>(expected, 1u << 30));
    const WalkPosition resumeAfter = splitPosition(context.state.defragResumeAfter);
    std::optional<Clock::time_point> walkDeadline;
    if (context.deadline) walkDeadline = *context.deadline;
    WalkPosition lastDone;
    // The progress is by data: the files' data done, and within the file in
    // hand the part its mover has moved, so that one big file moves the bar.
    const double expectedBytes = static_cast<double>(measured.fragmentedBytes);
    Clock::time_point lastProgress{};
    auto tellProgress = [&](std::uint64_t movedInFile, bool atOnce) {
        if (!context.percent || expectedBytes <= 0) return;
        const auto now = Clock::now();
        if (!atOnce && now - lastProgress < context.progressEvery) return;
        lastProgress = now;
        const double done = static_cast<double>(result.bytesDone + movedInFile);
        context.percent(std::min(99.0, 100.0 * done / expectedBytes));
    };
    StepContext moving = context;
    moving.movedBytes = [&](std::uint64_t movedInFile) { tellProgress(movedInFile, false); };
    result.walk =
        walkPinned(rootOf(context), boundsOf(context, walkDeadline, true), resumeAfter, [&](const PinnedFile& file) {
            const auto size = static_cast<std::uint64_t>(file.info->st_size);
            if (size <= choice.minSize || size == 0) return true;
            auto pieces = readFilePieces(file.fd);
            const auto layout = layoutFrom(pieces, limitsOf(choice, file));
            if (!layout || !isChosen(choice, file, *layout)) return true;
            if (const StopReason reason = stopReasonNow(context.shouldStop); reason != StopReason::None) {
                result.stopped = reason;
                return false;
            }
            tellProgress(0, true);
            if (context.files) context.files(result.filesTried, expected);
            ++result.filesTried;
            const MoveResult moved = move(file, moving);
            result.bytesDone += layout->bytes;
            switch (moved.outcome) {
            case MoveOutcome::Moved: {
                ++result.filesDone;
                result.extentsBefore += layout->extents;
                auto piecesAfter = readFilePieces(file.fd, true);
                const auto after = layoutFrom(piecesAfter, limitsOf(choice, file));
                result.extentsAfter += after ? after->extents : layout->extents;
                if (context.fragmentedExtents)
                    context.fragmentedExtents->record(file, !after || isChosen(choice, file, *after),
                                                      piecesAfter ? &*piecesAfter : nullptr);
                break;
            }
            case MoveOutcome::Busy: ++result.filesBusy; break;
            case MoveOutcome::Program: ++result.filesPrograms; break;
            case MoveOutcome::NoRoom: ++result.filesNoRoom; break;
            case MoveOutcome::AlreadyOptimal: ++result.filesOptimal; break;
            case MoveOutcome::Failed:
                ++result.filesFailed;
                if (!result.firstError) {
                    result.firstError = moved.error;
                    result.firstErrorWhat = moved.what;
                }
                break;
            }
            lastDone = *file.position;
            // The file in hand may end past the budget, never the next one.
            if (const StopReason reason = stopReasonNow(context.shouldStop); reason != StopReason::None) {
                result.stopped = reason;
                return false;
            }
            if (context.deadline && Clock::now() >= *context.deadline) {
                result.stopped = StopReason::Deadline;
                return false;
            }
            return true;
        });
    if (result.stopped == StopReason::None) result.stopped = result.walk.stopped;
    if (result.stopped == StopReason::None && !result.walk.fileLimit)
        context.state.defragResumeAfter.clear();
    else if (!lastDone.empty())
        context.state.defragResumeAfter = joinPosition(lastDone);
    if (result.stopped == StopReason::None && context.percent) context.percent(100.0);
    return result;
}

StepResult runFileDefragStep(StepContext& context, const FileMover& move) {
    const FileChoice choice = choiceFor(context);
    const Fragmentation before = measureGoingOn(context, choice);
    if (!before.walk.rootError.empty()) return failedResult(before.walk.rootError);
    if (before.walk.stopped != StopReason::None) {
        measurementStopped(context, before.walk.stopped);
        return stoppedResult(before.walk.stopped);
    }
    // Its fragmented files are moved now; those a budget leaves keep their
    // place in defragResumeAfter, which brings the next run back by itself.
    keepMeasurement(context, before);
    if (before.files == 0) {
        context.state.defragResumeAfter.clear();
        return doneResult("nothing to defragment" + walkNotes(before.walk));
    }
    if (before.fragmentedFiles == 0) {
        context.state.defragResumeAfter.clear();
        return unmovedResult(before);
    }

    const FileDefragResult work = defragFiles(context, choice, before, move);
    if (auto stopped = whenStopped(work.stopped, filesDoneText(work))) return *stopped;
    if (auto failure = failureOfNoneMoved(work)) return *failure;
    // Nothing moved: the files lie as the measurement found them, and a walk
    // after it would only find the same again.
    if (work.filesDone == 0) return movedResult(before, before, work);

    const Fragmentation after = measureAfterWork(context, choice);
    // The newest measurement stands: files that still need moving bring the next run back to it.
    if (wholeWalk(after.walk)) keepMeasurement(context, after);
    return movedResult(before, after, work);
}

std::string figureText(const Fragmentation& measured) {
    if (!wholeWalk(measured.walk)) return "fragmentation unknown";
    return "fragmentation " + std::to_string(measured.figure()) + "%";
}

StepResult unmovedResult(const Fragmentation& measured) {
    StepResult done = doneResult(figureText(measured) + ", no defragmentation needed" + walkNotes(measured.walk));
    done.figures.fragmentationBefore = done.figures.fragmentationAfter = measured.figure();
    done.figures.filesMoved = 0;
    done.figures.fragmentedFiles = 0;
    done.figures.fragmentedBytes = 0;
    return done;
}

StepResult movedResult(const Fragmentation& before, const Fragmentation& after, const FileDefragResult& work) {
    const bool measuredAfter = wholeWalk(after.walk);
    std::string text = "fragmentation " + std::to_string(before.figure()) + "% -> " +
                       (measuredAfter ? std::to_string(after.figure()) + "%" : std::string("unknown"));
    text += ", " + plural(static_cast<std::uint64_t>(work.filesDone), "file", "files") + " defragmented, extents " +
            std::to_string(work.extentsBefore) + " -> " + std::to_string(work.extentsAfter);
    if (work.filesFailed) text += ", " + std::to_string(work.filesFailed) + " could not be moved";
    text += movesLeftNotes(work);
    text += walkNotes(work.walk);
    StepResult done = doneResult(text);
    done.figures.fragmentationBefore = before.figure();
    if (measuredAfter) done.figures.fragmentationAfter = after.figure();
    done.figures.filesMoved = static_cast<std::uint64_t>(work.filesDone);
    done.figures.fragmentedFiles = before.fragmentedFiles;
    done.figures.fragmentedBytes = before.fragmentedBytes;
    done.figures.extentsBefore = work.extentsBefore;
    done.figures.extentsAfter = work.extentsAfter;
    return done;
}

std::string filesDoneText(const FileDefragResult& result) {
    return std::to_string(result.filesDone) + " of " + std::to_string(result.filesTotal) +
           (result.filesTotal == 1 ? " file done" : " files done");
}

bool isRefusedCall(int error) { return error == EPERM || error == ENOSYS; }

std::optional<StepResult> failureOfNoneMoved(const FileDefragResult& result) {
    if (result.filesDone > 0 || result.filesFailed == 0) return std::nullopt;
    std::string text = plural(static_cast<std::uint64_t>(result.filesFailed), "file", "files") +
                       " could not be moved, none was: " + result.firstErrorWhat + ": " +
                       std::strerror(result.firstError);
    if (isRefusedCall(result.firstError)) text += "; not permitted under the service's system call filter";
    return failedResult(text);
}

std::string movesLeftNotes(const FileDefragResult& result) {
    std::string text;
    if (result.filesBusy) text += ", " + std::to_string(result.filesBusy) + " in use left alone";
    if (result.filesPrograms)
        text += ", " + plural(static_cast<std::uint64_t>(result.filesPrograms), "program", "programs") + " left alone";
    if (result.filesNoRoom)
        text += ", " + plural(static_cast<std::uint64_t>(result.filesNoRoom), "file", "files") +
                " left: not enough free space to move " + (result.filesNoRoom == 1 ? "it" : "them") +
                " without going below " + std::to_string(kMinFreePercent) + "%";
    return text;
}

std::string walkNotes(const WalkTally& walk) {
    std::string text;
    if (walk.tooDeep) text += ", " + plural(walk.tooDeep, "folder", "folders") + " too deep to walk left alone";
    if (walk.wouldBlock) text += ", " + plural(walk.wouldBlock, "file", "files") + " in use left alone";
    if (walk.fileLimit) text += ", stopped after " + std::to_string(walk.files) + " files, the most one run walks";
    return text;
}

}  // namespace disks
