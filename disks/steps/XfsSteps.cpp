// The steps for xfs.

#include "base/FileDescriptor.h"
#include "steps/FileDefrag.h"
#include "steps/FileMoves.h"
#include "kernel/FragmentedExtents.h"
#include "steps/Probes.h"
#include "steps/Steps.h"
#include "model/Words.h"
#include "plan/Planner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

namespace {

// xfs_fsr's own bound when it is given none: two hours.
constexpr int kFsrDefaultSeconds = 7200;

// A folder of root's alone: root's own, 0700.
bool isRootsOwnFolder(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 && (info.st_mode & 07777) == 0700;
}

// Opens (making it 0700 when missing) the folder `name` in `parent`: none when
// it is not a real folder of root's alone.
UniqueFd rootsOwnFolder(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) == 0 && ::fchmodat(parent, name, 0700, AT_SYMLINK_NOFOLLOW) != 0)
        return UniqueFd();  // made, but it could not be given root's mode alone
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && !isRootsOwnFolder(fd.get())) fd.reset();
    return fd;
}

// xfs_fsr copies each file it rewrites into a temporary file in
// "<mount point>/.fsr/agN", by path, before it unlinks it: whoever could open
// those folders could read any file's contents. So they must be root's alone,
// and the mount point's folder such that nobody else can swap them (root's,
// and not writable by others unless sticky). Why not, or nothing when all is well.
std::optional<std::string> fsrFoldersProblem(const std::string& mountPoint) {
    const UniqueFd root(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return "the mount point cannot be opened: " + std::string(std::strerror(errno));
    struct stat info {};
    std::optional<std::string> problem;
    if (::fstat(root.get(), &info) != 0 || info.st_uid != 0 || ((info.st_mode & 022) && !(info.st_mode & S_ISVTX))) {
        problem = "users can write the mount point's folder, where xfs_fsr keeps its temporary copies";
    } else if (const UniqueFd fsr = rootsOwnFolder(root.get(), ".fsr"); !fsr) {
        problem = "xfs_fsr's folder .fsr in the mount point is not a folder of root's alone (0700)";
    } else {
        const auto groups = probeXfsAgCount(root.get());
        if (!groups) problem = "the allocation groups cannot be read";
        for (std::uint32_t group = 0; !problem && groups && group < *groups; ++group) {
            const std::string name = "ag" + std::to_string(group);
            if (!rootsOwnFolder(fsr.get(), name.c_str()))
                problem = "xfs_fsr's folder .fsr/" + name + " is not a folder of root's alone (0700)";
        }
    }
    return problem;
}

// The line of a measurement on an xfs with reflink that found files to move:
// they are left as they are. xfs_fsr, the only tool that moves xfs files,
// takes one file only by its path (and makes its copy in the file's own
// folder), which root never follows in users' trees; over the whole
// filesystem it would unshare the data that files and their copies share.
StepResult leftWithReflink(const Fragmentation& measured) {
    const std::string files = plural(measured.fragmentedFiles, "file", "files");
    StepResult done = doneResult(figureText(measured) + ", " + files +
                                 " in pieces left as they are: reflink is enabled, and xfs_fsr takes a single file "
                                 "only by its path, which root does not follow in users' folders" +
                                 walkNotes(measured.walk));
    done.figures.fragmentationBefore = done.figures.fragmentationAfter = measured.figure();
    done.figures.filesMoved = 0;
    done.figures.fragmentedFiles = measured.fragmentedFiles;
    done.figures.fragmentedBytes = measured.fragmentedBytes;
    return done;
}

// xfs_fsr rewrites each file whole into a new copy before it lets the old go,
// and cannot be held to pieces: the floor every move keeps (kMinFreePercent
// free after the space it takes) is judged by the largest file it may
// rewrite, one in more than one extent. Why not, or nothing when it leaves the floor.
std::optional<std::string> fsrFloorProblem(const std::string& mountPoint, std::uint64_t largest) {
    const UniqueFd root(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return "the mount point cannot be opened: " + std::string(std::strerror(errno));
    if (leavesFloor(root.get(), largest)) return std::nullopt;
    return "xfs_fsr would rewrite a file of " + iecBytes(largest) + " whole, which would leave less than " +
           std::to_string(kMinFreePercent) + "% free; left alone until more is free";
}

}  // namespace

StepResult runXfsOnlineScrub(StepContext& context) {
    // -n: check only, repair nothing.
    const ToolResult scrub = runForStep(context, {"xfs_scrub", "-n", "--", context.mountPoint()});
    if (auto stopped = whenStopped(scrub.stopped)) return *stopped;
    if (scrub.exitedWith(0)) return doneResult("no errors found");
    // xfs_scrub's bit 1: corruption found; bit 4: it could not finish.
    if (scrub.started && !scrub.signal && (scrub.exitCode & 1) && !(scrub.exitCode & 4))
        return problemResult(FindingKind::Damage,
                             "xfs_scrub found corruption; repair it with xfs_repair while it is unmounted")
            .withFigure("repair", "xfs_repair");
    return failedResultWithoutNames(scrub);
}

StepResult runXfsFsr(StepContext& context) {
    // xfs_fsr tells nothing of its work on one filesystem: the figure and the
    // counts come from the files' own extent maps, before and after, read
    // from the inode table and the files' handles. With reflink enabled (xfs's
    // default) the filesystem is measured and nothing is moved. As on ext4 the files decide: xfs_fsr runs only when
    // some file lies in many more pieces than it could, and a files-only run
    // measures again only when the measurement is due.
    const FileChoice choice = choiceFor(context);
    const Fragmentation before = measureGoingOn(context, choice, true);
    if (!before.walk.rootError.empty()) return failedResult(before.walk.rootError);
    if (before.walk.stopped != StopReason::None) {
        measurementStopped(context, before.walk.stopped);
        return stoppedResult(before.walk.stopped);
    }
    keepMeasurement(context, before);
    if (before.files == 0) return doneResult("nothing to defragment" + walkNotes(before.walk));
    if (before.fragmentedFiles == 0) return unmovedResult(before);
    if (context.filesystem.facts.xfsReflink.value_or(true)) {
        // Nothing is moved: the files left must not bring the next run back at once.
        context.state.measureNeedsDefrag = false;
        return leftWithReflink(before);
    }
    if (const auto problem = fsrFoldersProblem(context.mountPoint())) return skippedResult(*problem);
    if (const auto problem = fsrFloorProblem(context.mountPoint(), before.largestRewritable))
        return skippedResult(*problem);

    int seconds = kFsrDefaultSeconds;
    if (context.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(*context.deadline - Clock::now()).count();
        seconds = static_cast<int>(std::clamp<long long>(left, 1, kFsrDefaultSeconds));
    }
    // A file xfs_fsr has finished is whole, and an ended run leaves the rest
    // as it was: the engine ends it at the bound as well, as xfs_fsr keeps -t
    // only when it walks every filesystem itself.
    const auto bound = Clock::now() + std::chrono::seconds(seconds);
    // xfs_fsr moves the files itself: until the look after it, their marks are not known.
    if (context.fragmentedExtents) context.fragmentedExtents->forget();
    const ToolResult fsr =
        runForStep(context, {"xfs_fsr", "-v", "-t", std::to_string(seconds), "--", context.mountPoint()},
                   StepToolOptions().boundBy(bound).withoutBudget());
    if (auto stopped = whenStopped(fsr.stopped)) return *stopped;
    if (!fsr.exitedWith(0)) return failedResultWithoutNames(fsr);
    Fragmentation whole;
    const std::uint64_t after =
        extentsNow(context, choice, before.fragmentedInodes, Clock::now() + kMeasureGrace, &whole);
    // The newest measurement stands: files that still need moving bring the next run back to it.
    const bool measuredAfter = wholeWalk(whole.walk);
    if (measuredAfter) keepMeasurement(context, whole);
    // The files named are those whose inodes this run's part of the measurement kept.
    std::uint64_t extentsBefore = 0;
    for (const auto& [inode, extents] : before.fragmentedInodes) extentsBefore += extents;
    const std::size_t files = before.fragmentedInodes.size();
    StepResult done = doneResult("fragmentation " + std::to_string(before.figure()) + "% -> " +
                                 (measuredAfter ? std::to_string(whole.figure()) + "%" : std::string("unknown")) +
                                 ", " + plural(files, "fragmented file", "fragmented files") + ", extents " +
                                 std::to_string(extentsBefore) + " -> " + std::to_string(after));
    done.figures.fragmentationBefore = before.figure();
    if (measuredAfter) done.figures.fragmentationAfter = whole.figure();
    done.figures.fragmentedFiles = before.fragmentedFiles;
    done.figures.fragmentedBytes = before.fragmentedBytes;
    done.figures.extentsBefore = extentsBefore;
    done.figures.extentsAfter = after;
    return done;
}

StepResult runXfsRepairReadOnly(StepContext& context) {
    const ToolResult check = runForStep(context, {"xfs_repair", "-n", "--", context.device()});
    if (auto stopped = whenStopped(check.stopped)) return *stopped;
    if (check.exitedWith(0)) return doneResult("no errors found");
    // With -n, exit code 1 means corruption was found.
    if (check.exitedWith(1))
        return problemResult(FindingKind::Damage,
                             "xfs_repair found corruption; repair it with xfs_repair while it is unmounted")
            .withFigure("repair", "xfs_repair");
    return failedResultWithoutNames(check);
}

}  // namespace disks
