#include "steps/FileDefrag.h"

#include "steps/FragmentedExtents.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace disks {

namespace {

// The largest extent ext4 and most others write; a file needs at least one per this much.
constexpr std::uint64_t kLargestExtent = 128ull * 1024 * 1024;
constexpr unsigned kExtentBatch = 128;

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

MeasureTally tallyOf(const Fragmentation& measured) {
    return {measured.files, measured.extents, measured.needed, measured.fragmentedFiles, measured.fragmentedExtents};
}

// Adds one file, as `map` found it, to `measured`; whether it counts as fragmented.
bool addFile(Fragmentation& measured, const PinnedFile& file, const FileChoice& choice,
             const std::optional<ExtentMap>& map, bool keepInodes) {
    const auto size = static_cast<std::uint64_t>(file.info->st_size);
    if (size == 0 || !map || map->extents == 0) return false;
    ++measured.files;
    measured.extents += map->extents;
    const std::uint64_t needed = neededExtents(size);
    measured.needed += std::min<std::uint64_t>(needed, map->extents);
    if (size <= choice.minSize || map->shared || map->extents <= needed) return false;
    ++measured.fragmentedFiles;
    measured.fragmentedExtents += map->extents;
    if (keepInodes && measured.fragmentedInodes.size() < kMaxKeptInodes)
        measured.fragmentedInodes[file.info->st_ino] = map->extents;
    return true;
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
            addFile(measured, file, choice, mapExtents(file.fd, choice.skipShared), keepInodes) && marks)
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

std::uint64_t neededExtents(std::uint64_t size) {
    return std::max<std::uint64_t>(1, (size + kLargestExtent - 1) / kLargestExtent);
}

std::optional<ExtentMap> mapExtents(int fd, bool lookForShared, bool waitForWriteback) {
    ExtentMap result;
    if (!lookForShared) {
        // No FIEMAP_FLAG_SYNC in the walk: it must not write out every file's
        // dirty pages; a file still being written is counted as it stands.
        fiemap map{};
        map.fm_length = FIEMAP_MAX_OFFSET;
        if (waitForWriteback) map.fm_flags = FIEMAP_FLAG_SYNC;
        if (::ioctl(fd, FS_IOC_FIEMAP, &map) != 0) return std::nullopt;
        result.extents = map.fm_mapped_extents;
        return result;
    }
    // Walk the extents in batches to see their flags.
    std::vector<unsigned char> buffer(sizeof(fiemap) + kExtentBatch * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    std::uint64_t start = 0;
    bool last = false;
    while (!last) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = kExtentBatch;
        if (waitForWriteback) map->fm_flags = FIEMAP_FLAG_SYNC;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return std::nullopt;
        if (map->fm_mapped_extents == 0) break;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_flags & FIEMAP_EXTENT_SHARED) result.shared = true;
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
            start = extent.fe_logical + extent.fe_length;
        }
        result.extents += map->fm_mapped_extents;
    }
    return result;
}

std::uint64_t Fragmentation::score() const {
    if (extents == 0 || extents <= needed) return 0;
    return ((extents - needed) * 100 + extents / 2) / extents;
}

Fragmentation measureFragmentation(StepContext& context, const FileChoice& choice, bool keepInodes,
                                   std::optional<Clock::time_point> deadline) {
    Fragmentation measured;
    WalkPosition lastLooked;
    measureInto(measured, context, choice, keepInodes, deadline ? deadline : context.deadline, {}, lastLooked);
    return measured;
}

Fragmentation measureGoingOn(StepContext& context, const FileChoice& choice, bool keepInodes) {
    FilesystemState& state = context.state;
    Fragmentation measured;
    WalkPosition after;
    // Sums without their place, or a place without its sums, are no start to go on from.
    if (state.measureSoFar && !state.measureResumeAfter.empty()) {
        const MeasureTally& so = *state.measureSoFar;
        measured.files = so.files;
        measured.extents = so.extents;
        measured.needed = so.needed;
        measured.fragmentedFiles = so.fragmentedFiles;
        measured.fragmentedExtents = so.fragmentedExtents;
        after = splitPosition(state.measureResumeAfter);
    }
    WalkPosition lastLooked;
    measureInto(measured, context, choice, keepInodes, context.deadline, after, lastLooked);
    if (measured.walk.stopped == StopReason::None || !measured.walk.rootError.empty()) return measured;
    // Stopped: what it looked at is kept, and the next measurement goes on after it.
    if (!lastLooked.empty()) {
        state.measureResumeAfter = joinPosition(lastLooked);
        state.measureSoFar = tallyOf(measured);
    }
    return measured;
}

void keepMeasurement(StepContext& context, const Fragmentation& measured, bool needsDefrag) {
    FilesystemState& state = context.state;
    state.lastMeasure = context.now;
    state.measureScore = measured.score();
    state.measureFiles = measured.files;
    state.measureNeedsDefrag = needsDefrag;
    state.measureInterrupted = false;
    state.measureResumeAfter.clear();
    state.measureSoFar.reset();
}

void measurementStopped(StepContext& context, StopReason reason) {
    if (reason == StopReason::Deadline || reason == StopReason::Battery) context.state.measureInterrupted = true;
}

std::uint64_t extentsNow(StepContext& context, const std::map<ino_t, std::uint32_t>& before,
                         std::optional<Clock::time_point> deadline, Fragmentation* whole) {
    std::map<ino_t, std::uint32_t> now = before;
    FragmentedExtents* marks = context.fragmentedExtents;
    if (marks) marks->beginLook();
    const WalkTally walk = walkPinned(rootOf(context), boundsOf(context, deadline), {}, [&](const PinnedFile& file) {
        const auto found = now.find(file.info->st_ino);
        if (found != now.end()) {
            const auto map = mapExtents(file.fd, false, true);
            if (map) {
                found->second = map->extents;
                if (marks) marks->record(file, map->extents > neededExtents(std::uint64_t(file.info->st_size)));
            }
            if (whole) addFile(*whole, file, FileChoice{}, map, false);
        } else if (whole && file.info->st_size > 0) {
            // Measured whole, the walk marks every fragmented file, also those the measurement before it did not keep.
            if (addFile(*whole, file, FileChoice{}, mapExtents(file.fd, false), false) && marks)
                marks->record(file, true);
        }
        return true;
    });
    if (marks) marks->endLook(wholeWalk(walk));
    if (whole) whole->walk = walk;
    std::uint64_t sum = 0;
    for (const auto& [inode, extents] : now) sum += extents;
    return sum;
}

FileDefragResult defragFiles(StepContext& context, const FileChoice& choice, std::uint64_t expected,
                             const FileMover& move) {
    FileDefragResult result;
    result.filesTotal = static_cast<int>(std::min<std::uint64_t>(expected, 1u << 30));
    const WalkPosition resumeAfter = splitPosition(context.state.defragResumeAfter);
    std::optional<Clock::time_point> walkDeadline;
    if (context.deadline) walkDeadline = *context.deadline;
    WalkPosition lastDone;
    result.walk =
        walkPinned(rootOf(context), boundsOf(context, walkDeadline, true), resumeAfter, [&](const PinnedFile& file) {
            const auto size = static_cast<std::uint64_t>(file.info->st_size);
            if (size <= choice.minSize || size == 0) return true;
            const auto map = mapExtents(file.fd, choice.skipShared);
            if (!map || map->shared || map->extents <= neededExtents(size)) return true;
            if (const StopReason reason = stopReasonNow(context.shouldStop); reason != StopReason::None) {
                result.stopped = reason;
                return false;
            }
            if (context.percent && expected > 0)
                context.percent(
                    std::min(99.0, 100.0 * static_cast<double>(result.filesTried) / static_cast<double>(expected)));
            if (context.files) context.files(result.filesTried, expected);
            ++result.filesTried;
            const MoveResult moved = move(file, context);
            switch (moved.outcome) {
            case MoveOutcome::Moved: {
                ++result.filesDone;
                result.extentsBefore += map->extents;
                const auto after = mapExtents(file.fd, false, true);
                result.extentsAfter += after ? after->extents : map->extents;
                if (context.fragmentedExtents)
                    context.fragmentedExtents->record(file, !after || after->extents > neededExtents(size));
                break;
            }
            case MoveOutcome::Busy: ++result.filesBusy; break;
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

std::string walkNotes(const WalkTally& walk) {
    std::string text;
    if (walk.tooDeep) text += ", " + plural(walk.tooDeep, "folder", "folders") + " too deep to walk left alone";
    if (walk.wouldBlock) text += ", " + plural(walk.wouldBlock, "file", "files") + " in use left alone";
    if (walk.fileLimit) text += ", stopped after " + std::to_string(walk.files) + " files, the most one run walks";
    return text;
}

}  // namespace disks
