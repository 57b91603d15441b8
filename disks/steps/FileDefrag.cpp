#include "steps/FileDefrag.h"

#include "base/FileDescriptor.h"
#include "plan/Planner.h"
#include "kernel/FileByHandle.h"
#include "kernel/FileMap.h"
#include "kernel/FileScan.h"
#include "kernel/FragmentedExtents.h"
#include "model/Words.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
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

bool isChosen(const FileChoice& choice, std::uint64_t size, const FileLayout& layout) {
    return size > choice.minSize && needsMoving(layout);
}

bool isChosen(const FileChoice& choice, const PinnedFile& file, const FileLayout& layout) {
    return isChosen(choice, static_cast<std::uint64_t>(file.info->st_size), layout);
}

std::optional<FileLayout> layoutFrom(std::optional<FilePieces>& pieces, const LayoutLimits& limits) {
    if (!pieces) return std::nullopt;
    return pieces->layout(limits);
}

// Adds one file of `size` bytes, as `layout` found it, to `measured`; whether it is chosen for moving.
bool addFile(Fragmentation& measured, std::uint64_t inode, std::uint64_t size, const FileChoice& choice,
             const std::optional<FileLayout>& layout, bool keepInodes) {
    if (size == 0 || !layout || layout->bytes == 0) return false;
    const bool chosen = isChosen(choice, size, *layout);
    addLayout(measured, *layout, chosen);
    if (layout->extents > 1 && !layout->shared)
        measured.largestRewritable = std::max(measured.largestRewritable, layout->bytes);
    if (chosen && keepInodes && measured.fragmentedInodes.size() < kMaxKeptInodes)
        measured.fragmentedInodes[static_cast<ino_t>(inode)] = static_cast<std::uint32_t>(layout->extents);
    return chosen;
}

bool addFile(Fragmentation& measured, const PinnedFile& file, const FileChoice& choice,
             const std::optional<FileLayout>& layout, bool keepInodes) {
    return addFile(measured, file.info->st_ino, static_cast<std::uint64_t>(file.info->st_size), choice, layout,
                   keepInodes);
}

ScanTarget scanTargetOf(const StepContext& context) {
    ScanTarget target;
    target.fsType = context.filesystem.fsType;
    target.mountPoint = context.mountPoint();
    target.mountId = static_cast<std::uint64_t>(context.filesystem.mount->mountId);
    if (!context.filesystem.mount->fsRoot.empty()) target.fsRoot = context.filesystem.mount->fsRoot;
    return target;
}

// The scan of the filesystem's own tables where this mount can be scanned;
// otherwise nothing, and the pinned walk reads its files.
std::unique_ptr<FileScan> scanOf(const StepContext& context) {
    if (!hasFileScan(context.filesystem.fsType)) return nullptr;
    std::string why;
    return openFileScan(scanTargetOf(context), why);
}

// What a scan saw, as the lines and the figures take a walk's tally.
WalkTally walkTallyOf(const ScanTally& scanned) {
    WalkTally walk;
    walk.files = scanned.files;
    walk.unreadable = scanned.unreadable;
    walk.wouldBlock = scanned.wouldBlock;
    walk.fileLimit = scanned.fileLimit;
    walk.stopped = scanned.stopped;
    walk.rootError = scanned.error;
    return walk;
}

// A walk or scan of the files, stopped where an allocation fails as the
// job's memory bound stops it: its visitor has kept what it did and its place
// file by file, and the step keeps them as at any other stop.
template <typename Walk>
WalkTally untilMemoryRunsOut(StepContext& context, const Walk& walk) {
    try {
        return walk();
    } catch (const std::bad_alloc&) {
        context.memoryRanOut = true;
        WalkTally stopped;
        stopped.stopped = StopReason::MemoryBound;
        return stopped;
    }
}

// Walks the files below the mount point after `after`, within `bounds`.
WalkTally walkFiles(StepContext& context, const WalkBounds& bounds, const WalkPosition& after,
                    const std::function<bool(const PinnedFile&)>& visit) {
    return untilMemoryRunsOut(context, [&] { return walkPinned(rootOf(context), bounds, after, visit); });
}

// Scans the files after inode `after` within the step's bounds; a test's
// seam takes the budget as spent at a file, named by its inode number.
WalkTally scanFiles(FileScan& scan, StepContext& context, std::optional<Clock::time_point> deadline,
                    std::uint64_t after, const ScanVisitor& visit) {
    return untilMemoryRunsOut(context, [&] {
        ScanBounds bounds;
        bounds.deadline = deadline;
        bounds.shouldStop = context.shouldStop;
        const auto& budgetSpent = context.afterReadingFolder.budgetSpent;
        bool spent = false;
        WalkTally walk = walkTallyOf(scan.scan(after, bounds, [&](const ScannedFile& file) {
            if (budgetSpent && budgetSpent(std::to_string(file.inode))) {
                spent = true;
                return false;
            }
            return visit(file);
        }));
        if (spent) walk.stopped = StopReason::Deadline;
        return walk;
    });
}

// Reads the files after `after` (a position as the state keeps it) from the
// filesystem's own tables where it has a scan, else by the walk, and adds
// them to `measured`; `lastLooked` is the position of the last file it added.
void measureInto(Fragmentation& measured, StepContext& context, const FileChoice& choice, bool keepInodes,
                 std::optional<Clock::time_point> deadline, const std::string& after, std::string& lastLooked) {
    FragmentedExtents* marks = context.fragmentedExtents;
    if (marks) marks->beginLook();
    // A walk's place goes on by the walk, whatever reads the filesystem now.
    const std::optional<std::uint64_t> afterInode = after.empty() ? std::uint64_t(0) : scanPositionInode(after);
    const auto scan = afterInode ? scanOf(context) : nullptr;
    if (scan) {
        const LayoutLimits limits = layoutLimitsFor(choice.fsType, scan->blockSize());
        std::uint64_t lastInode = 0;
        measured.walk = scanFiles(*scan, context, deadline, *afterInode, [&](const ScannedFile& file) {
            lastInode = file.inode;
            if (file.size == 0 || !file.pieces) return true;
            if (addFile(measured, file.inode, file.size, choice, file.pieces->layout(limits), keepInodes) && marks)
                marks->record(static_cast<ino_t>(file.inode), true, file.pieces);
            return true;
        });
        if (lastInode) lastLooked = scanPosition(lastInode);
    } else {
        WalkPosition lastPlace;
        measured.walk =
            walkFiles(context, boundsOf(context, deadline), splitPosition(after), [&](const PinnedFile& file) {
                lastPlace = *file.position;
                if (file.info->st_size == 0) return true;
                auto pieces = readFilePieces(file.fd);
                if (addFile(measured, file, choice, layoutFrom(pieces, limitsOf(choice, file)), keepInodes) && marks)
                    marks->record(file.info->st_ino, true, &*pieces);
                return true;
            });
        lastLooked = joinPosition(lastPlace);
    }
    // A look that went on from a place saw only its part of the files: the marks are the whole tree's or none.
    if (marks) marks->endLook(wholeWalk(measured.walk) && after.empty());
}

// The mount's root opened, checked to be that mount's, when its files can
// be opened by handle here (not refused by a missing CAP_DAC_READ_SEARCH, a
// system call filter or a filesystem without handles): the root's own handle tells.
bool opensByHandle(const StepContext& context, UniqueFd& mount) {
    struct stat info {};
    std::string error;
    return openScanRoot(scanTargetOf(context), mount, info, error) && rootOpensByHandle(mount.get());
}

// The moves where the filesystem's tables are scanned: each file the scan
// chose is opened by its handle on the mount, never by a name, checked on
// that descriptor (FileByHandle) and its extents read again there; only a
// file still chosen is handed to `moveOne`, which says whether the next may follow.
template <typename MoveOne>
WalkTally moveScanned(FileScan& scan, int mount, StepContext& context, const FileChoice& choice,
                      std::optional<Clock::time_point> deadline, std::uint64_t after, FileDefragResult& result,
                      const MoveOne& moveOne) {
    const LayoutLimits limits = layoutLimitsFor(choice.fsType, scan.blockSize());
    const std::string noName;
    const WalkPosition noPosition;
    std::uint64_t gone = 0, leased = 0;
    WalkTally tally = scanFiles(scan, context, deadline, after, [&](const ScannedFile& file) {
        if (file.size <= choice.minSize || file.size == 0 || !file.pieces) return true;
        if (!isChosen(choice, file.size, file.pieces->layout(limits))) return true;
        // A test's seam waits here, between the scan and the open, named by the inode number.
        if (context.afterReadingFolder.pause) context.afterReadingFolder.pause(std::to_string(file.inode));
        const OpenedByHandle opened = openByHandle(mount, file);
        switch (opened.outcome) {
        case HandleOutcome::Opened: break;
        case HandleOutcome::Gone: ++gone; return true;
        case HandleOutcome::Program: ++result.filesPrograms; return true;
        case HandleOutcome::Locked: ++result.filesBusy; return true;
        // Its open would have waited (a lease), as the walk tells such a file.
        case HandleOutcome::Busy: ++leased; return true;
        case HandleOutcome::Failed:
            ++result.filesFailed;
            if (!result.firstError) {
                result.firstError = opened.error;
                result.firstErrorWhat = "open_by_handle_at";
            }
            return true;
        }
        // Decided again on the live file.
        auto pieces = readFilePieces(opened.fd.get());
        const auto layout = layoutFrom(pieces, limits);
        if (!layout || !isChosen(choice, static_cast<std::uint64_t>(opened.info.st_size), *layout)) return true;
        // The mover makes its nameless donor file in the mount's root folder.
        PinnedFile pinned;
        pinned.fd = opened.fd.get();
        pinned.folder = mount;
        pinned.name = &noName;
        pinned.info = &opened.info;
        pinned.position = &noPosition;
        return moveOne(pinned, *layout, limits);
    });
    tally.unreadable += gone;
    tally.wouldBlock += leased;
    return tally;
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
    // One file as it lies now, in `pieces` (none when it could not be mapped).
    auto look = [&](ino_t inode, std::uint64_t size, const LayoutLimits& limits, FilePieces* pieces) {
        if (size == 0) return true;
        const auto found = now.find(inode);
        if (found == now.end() && !whole) return true;
        const std::optional<FileLayout> layout =
            pieces ? std::optional<FileLayout>(pieces->layout(limits)) : std::nullopt;
        if (found != now.end() && layout) found->second = static_cast<std::uint32_t>(layout->extents);
        // Measured whole, the look marks every fragmented file, also those the measurement before it did not keep.
        const bool chosen =
            whole ? addFile(*whole, inode, size, choice, layout, false) : layout && isChosen(choice, size, *layout);
        if (marks && (chosen || found != now.end())) marks->record(inode, chosen, pieces);
        return true;
    };
    WalkTally walk;
    // The scan reads the files after the filesystem was committed, as they lie now.
    if (const auto scan = scanOf(context)) {
        const LayoutLimits limits = layoutLimitsFor(choice.fsType, scan->blockSize());
        walk = scanFiles(*scan, context, deadline, 0, [&](const ScannedFile& file) {
            return look(static_cast<ino_t>(file.inode), file.size, limits, file.pieces);
        });
    } else {
        std::optional<FilePieces> reread;
        walk = walkFiles(context, boundsOf(context, deadline), {}, [&](const PinnedFile& file) {
            const bool kept = now.count(file.info->st_ino) > 0;
            if (file.info->st_size == 0 || (!kept && !whole)) return true;
            // A moved file is read once its writeback is done.
            reread = readFilePieces(file.fd, kept);
            return look(file.info->st_ino, static_cast<std::uint64_t>(file.info->st_size), limitsOf(choice, file),
                        reread ? &*reread : nullptr);
        });
    }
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
    std::optional<Clock::time_point> walkDeadline;
    if (context.deadline) walkDeadline = *context.deadline;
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
    // Moves one chosen file, as `layout` found it on its handle; false ends the moves.
    auto moveOne = [&](const PinnedFile& file, const FileLayout& layout, const LayoutLimits& limits) {
        if (const StopReason reason = stopReasonNow(context.shouldStop); reason != StopReason::None) {
            result.stopped = reason;
            return false;
        }
        tellProgress(0, true);
        if (context.files) context.files(result.filesTried, expected);
        ++result.filesTried;
        const MoveResult moved = move(file, moving);
        result.bytesDone += layout.bytes;
        switch (moved.outcome) {
        case MoveOutcome::Moved: {
            ++result.filesDone;
            result.extentsBefore += layout.extents;
            auto piecesAfter = readFilePieces(file.fd, true);
            const auto after = layoutFrom(piecesAfter, limits);
            result.extentsAfter += after ? after->extents : layout.extents;
            if (context.fragmentedExtents)
                context.fragmentedExtents->record(file.info->st_ino, !after || isChosen(choice, file, *after),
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
        return true;
    };
    // The file in hand may end past the budget, never the next one.
    auto goOn = [&] {
        if (const StopReason reason = stopReasonNow(context.shouldStop); reason != StopReason::None) {
            result.stopped = reason;
            return false;
        }
        if (context.deadline && Clock::now() >= *context.deadline) {
            result.stopped = StopReason::Deadline;
            return false;
        }
        return true;
    };

    std::string& resumeAfter = context.state.defragResumeAfter;
    // A walk's place goes on by the walk, whatever reads the filesystem now.
    const std::optional<std::uint64_t> afterInode =
        resumeAfter.empty() ? std::uint64_t(0) : scanPositionInode(resumeAfter);
    UniqueFd mount;
    const auto scan = afterInode ? scanOf(context) : nullptr;
    if (scan && opensByHandle(context, mount)) {
        std::uint64_t lastDone = 0;
        result.walk = moveScanned(*scan, mount.get(), context, choice, walkDeadline, *afterInode, result,
                                  [&](const PinnedFile& file, const FileLayout& layout, const LayoutLimits& limits) {
                                      if (!moveOne(file, layout, limits)) return false;
                                      lastDone = static_cast<std::uint64_t>(file.info->st_ino);
                                      return goOn();
                                  });
        if (result.stopped == StopReason::None) result.stopped = result.walk.stopped;
        if (result.stopped == StopReason::None && !result.walk.fileLimit)
            resumeAfter.clear();
        else if (lastDone != 0)
            resumeAfter = scanPosition(lastDone);
    } else {
        WalkPosition lastDone;
        result.walk = walkFiles(context, boundsOf(context, walkDeadline, true), splitPosition(resumeAfter),
                                [&](const PinnedFile& file) {
                                    const auto size = static_cast<std::uint64_t>(file.info->st_size);
                                    if (size <= choice.minSize || size == 0) return true;
                                    auto pieces = readFilePieces(file.fd);
                                    const LayoutLimits limits = limitsOf(choice, file);
                                    const auto layout = layoutFrom(pieces, limits);
                                    if (!layout || !isChosen(choice, file, *layout)) return true;
                                    if (!moveOne(file, *layout, limits)) return false;
                                    lastDone = *file.position;
                                    return goOn();
                                });
        if (result.stopped == StopReason::None) result.stopped = result.walk.stopped;
        if (result.stopped == StopReason::None && !result.walk.fileLimit)
            resumeAfter.clear();
        else if (!lastDone.empty())
            resumeAfter = joinPosition(lastDone);
    }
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
