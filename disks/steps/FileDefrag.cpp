#include "steps/FileDefrag.h"

#include "plan/FileDescriptor.h"
#include "plan/Planner.h"
#include "steps/FragmentedExtents.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace disks {

namespace {

constexpr unsigned kExtentBatch = 128;
constexpr std::uint32_t kNoPlace =
    FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL;
// A big file's progress goes out no more often than this.
constexpr auto kProgressEvery = std::chrono::seconds(1);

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

// A walk that saw every file it was meant to.
bool wholeWalk(const WalkTally& walk) {
    return walk.stopped == StopReason::None && !walk.fileLimit && walk.rootError.empty();
}

LayoutLimits limitsOf(const FileChoice& choice, const PinnedFile& file) {
    return layoutLimitsFor(choice.fsType, static_cast<std::uint64_t>(file.info->st_blksize));
}

bool isChosen(const FileChoice& choice, const PinnedFile& file, const FileLayout& layout) {
    return static_cast<std::uint64_t>(file.info->st_size) > choice.minSize && needsMoving(layout);
}

// The extents of the open file, in the order of its data; false when it cannot be mapped.
bool readExtents(int fd, bool waitForWriteback, std::vector<FileExtent>& extents) {
    extents.clear();
    thread_local std::vector<unsigned char> buffer(sizeof(fiemap) + kExtentBatch * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    std::uint64_t start = 0;
    for (;;) {
        std::memset(map, 0, sizeof(fiemap));
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = kExtentBatch;
        if (waitForWriteback) map->fm_flags = FIEMAP_FLAG_SYNC;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return false;
        if (map->fm_mapped_extents == 0) return true;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            FileExtent seen;
            seen.logical = extent.fe_logical;
            seen.physical = extent.fe_physical;
            seen.length = extent.fe_length;
            seen.placed = !(extent.fe_flags & kNoPlace);
            seen.shared = extent.fe_flags & FIEMAP_EXTENT_SHARED;
            seen.encoded = extent.fe_flags & FIEMAP_EXTENT_ENCODED;
            extents.push_back(seen);
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
            start = extent.fe_logical + extent.fe_length;
        }
        if (last) return true;
    }
}

// Adds one file, as `layout` found it, to `measured`; whether it is chosen for moving.
bool addFile(Fragmentation& measured, const PinnedFile& file, const FileChoice& choice,
             const std::optional<FileLayout>& layout, bool keepInodes) {
    if (file.info->st_size == 0 || !layout || layout->bytes == 0) return false;
    const bool chosen = isChosen(choice, file, *layout);
    addLayout(measured, *layout, chosen);
    if (chosen && keepInodes && measured.fragmentedInodes.size() < kMaxKeptInodes)
        measured.fragmentedInodes[file.info->st_ino] = static_cast<std::uint32_t>(layout->extents);
    return chosen;
}

// Walks the files after `after` and adds them to `measured`; `lastLooked` is
// the position of the last file it added.
void measureInto(Fragmentation& measured, StepContext& context, const FileChoice& choice, bool keepInodes,
                 std::optional<Clock::time_point> deadline, const WalkPosition& after, WalkPosition& lastLooked) {
    FragmentedExtents* marks = context.fragmentedExtents;
    if (marks) marks->beginLook();
    measured.walk = walkPinned(rootOf(context), boundsOf(context, deadline), after, [&](const PinnedFile& file) {
        lastLooked = *file.position;
        if (file.info->st_size > 0 &&
            addFile(measured, file, choice, readLayout(file.fd, limitsOf(choice, file)), keepInodes) && marks)
            marks->record(file, true);
        return true;
    });
    // A walk that went on from a place saw only its part of the files: the marks are the whole tree's or none.
    if (marks) marks->endLook(wholeWalk(measured.walk) && after.empty());
}

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

FileChoice choiceFor(const StepContext& context, std::uint64_t minSize) {
    FileChoice choice;
    choice.fsType = context.filesystem.fsType;
    choice.minSize = minSize;
    return choice;
}

std::optional<FileLayout> readLayout(int fd, const LayoutLimits& limits, bool waitForWriteback) {
    thread_local std::vector<FileExtent> extents;
    if (!readExtents(fd, waitForWriteback, extents)) return std::nullopt;
    return layoutOf(extents, limits);
}

std::optional<ExtentMap> mapExtents(int fd, bool /*lookForShared*/, bool waitForWriteback) {
    const auto layout = readLayout(fd, LayoutLimits{}, waitForWriteback);
    if (!layout) return std::nullopt;
    ExtentMap map;
    map.extents = static_cast<std::uint32_t>(std::min<std::uint64_t>(layout->extents, UINT32_MAX));
    map.pieces = static_cast<std::uint32_t>(std::min<std::uint64_t>(layout->pieces, UINT32_MAX));
    map.shared = layout->shared;
    return map;
}

bool commitFilesystem(const std::string& mountPoint) {
    // The mount point itself, never a name below it.
    const UniqueFd root(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return root && ::syncfs(root.get()) == 0;
}

Fragmentation measureFragmentation(StepContext& context, const FileChoice& choice, bool keepInodes,
                                   std::optional<Clock::time_point> deadline) {
    Fragmentation measured;
    WalkPosition lastLooked;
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
    WalkPosition after;
    // Sums without their place, or a place without its sums, are no start to go on from.
    if (state.measureSoFar && !state.measureResumeAfter.empty()) {
        static_cast<MeasureTally&>(measured) = *state.measureSoFar;
        after = splitPosition(state.measureResumeAfter);
    }
    WalkPosition lastLooked;
    measureInto(measured, context, choice, keepInodes, context.deadline, after, lastLooked);
    if (measured.walk.stopped == StopReason::None || !measured.walk.rootError.empty()) return measured;
    // Stopped: what it looked at is kept, and the next measurement goes on after it.
    if (!lastLooked.empty()) {
        state.measureResumeAfter = joinPosition(lastLooked);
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
    if (reason == StopReason::Deadline || reason == StopReason::Battery) context.state.measureInterrupted = true;
}

std::uint64_t extentsNow(StepContext& context, const FileChoice& choice, const std::map<ino_t, std::uint32_t>& before,
                         std::optional<Clock::time_point> deadline, Fragmentation* whole) {
    commitFilesystem(context.mountPoint());
    std::map<ino_t, std::uint32_t> now = before;
    FragmentedExtents* marks = context.fragmentedExtents;
    if (marks) marks->beginLook();
    const WalkTally walk = walkPinned(rootOf(context), boundsOf(context, deadline), {}, [&](const PinnedFile& file) {
        if (file.info->st_size == 0) return true;
        const auto found = now.find(file.info->st_ino);
        if (found == now.end() && !whole) return true;
        // The files moved are read as they now lie on the device, their writeback done.
        const auto layout = readLayout(file.fd, limitsOf(choice, file), found != now.end());
        if (found != now.end() && layout) found->second = static_cast<std::uint32_t>(layout->extents);
        // Measured whole, the walk marks every fragmented file, also those the measurement before it did not keep.
        const bool chosen =
            whole ? addFile(*whole, file, choice, layout, false) : layout && isChosen(choice, file, *layout);
        if (marks && (chosen || found != now.end())) marks->record(file, chosen);
        return true;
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
        if (!atOnce && now - lastProgress < kProgressEvery) return;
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
            const auto layout = readLayout(file.fd, limitsOf(choice, file));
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
                const auto after = readLayout(file.fd, limitsOf(choice, file), true);
                result.extentsAfter += after ? after->extents : layout->extents;
                if (context.fragmentedExtents)
                    context.fragmentedExtents->record(file, !after || isChosen(choice, file, *after));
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
