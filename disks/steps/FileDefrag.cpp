#include "FileDefrag.h"

#include <algorithm>
#include <fcntl.h>
#include <ftw.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

namespace {

// The largest extent ext4 and most others write; a file needs at least one per this much.
constexpr std::uint64_t kLargestExtent = 128ull * 1024 * 1024;
// The file in hand may finish after the budget has passed, within this much.
constexpr auto kFileInHandGrace = std::chrono::minutes(2);
constexpr unsigned kExtentBatch = 128;

struct WalkState {
    const FileChoice* choice = nullptr;
    const std::function<StopReason()>* stop = nullptr;
    std::vector<FragmentedFile>* found = nullptr;
    unsigned visited = 0;
};
thread_local WalkState* walkState = nullptr;

int visit(const char* path, const struct stat* info, int flag, FTW*) {
    WalkState& state = *walkState;
    if ((++state.visited & 255) == 0 && *state.stop && (*state.stop)() != StopReason::None) return 1;
    if (flag != FTW_F || !S_ISREG(info->st_mode)) return 0;
    const auto size = static_cast<std::uint64_t>(info->st_size);
    if (size <= state.choice->minSize || size == 0) return 0;
    bool shared = false;
    const auto extents = countExtents(path, state.choice->skipShared ? &shared : nullptr);
    if (!extents || shared) return 0;
    const std::uint64_t needed = std::max<std::uint64_t>(1, (size + kLargestExtent - 1) / kLargestExtent);
    if (*extents > needed) state.found->push_back({path, *extents});
    return 0;
}

}  // namespace

std::optional<std::uint32_t> countExtents(const std::string& path, bool* shared, bool waitForWriteback) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOATIME);
    const int file = fd >= 0 ? fd : ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    std::optional<std::uint32_t> count;
    if (!shared) {
        // No FIEMAP_FLAG_SYNC in the walk: it must not write out every file's
        // dirty pages; a file still being written is counted as it stands.
        fiemap map{};
        map.fm_length = FIEMAP_MAX_OFFSET;
        if (waitForWriteback) map.fm_flags = FIEMAP_FLAG_SYNC;
        if (::ioctl(file, FS_IOC_FIEMAP, &map) == 0) count = map.fm_mapped_extents;
    } else {
        // Walk the extents in batches to see their flags.
        *shared = false;
        std::vector<unsigned char> buffer(sizeof(fiemap) + kExtentBatch * sizeof(fiemap_extent));
        auto* map = reinterpret_cast<fiemap*>(buffer.data());
        std::uint64_t start = 0;
        std::uint32_t total = 0;
        bool ok = true, last = false;
        while (ok && !last) {
            std::fill(buffer.begin(), buffer.end(), 0);
            map->fm_start = start;
            map->fm_length = FIEMAP_MAX_OFFSET - start;
            map->fm_extent_count = kExtentBatch;
            if (::ioctl(file, FS_IOC_FIEMAP, map) != 0) {
                ok = false;
                break;
            }
            if (map->fm_mapped_extents == 0) break;
            for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
                const fiemap_extent& extent = map->fm_extents[i];
                if (extent.fe_flags & FIEMAP_EXTENT_SHARED) *shared = true;
                if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
                start = extent.fe_logical + extent.fe_length;
            }
            total += map->fm_mapped_extents;
        }
        if (ok) count = total;
    }
    ::close(file);
    return count;
}

std::vector<FragmentedFile> findFragmentedFiles(const std::string& mountPoint, const FileChoice& choice,
                                                const std::function<StopReason()>& stop) {
    std::vector<FragmentedFile> found;
    WalkState state;
    state.choice = &choice;
    state.stop = &stop;
    state.found = &found;
    WalkState* outer = walkState;
    walkState = &state;
    ::nftw(mountPoint.c_str(), visit, 16, FTW_PHYS | FTW_MOUNT);
    walkState = outer;
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return found;
}

FileDefragResult defragFiles(StepContext& context, const std::vector<FragmentedFile>& files,
                             const std::function<std::vector<std::string>(const std::string&)>& argvFor) {
    FileDefragResult result;
    const std::string resumeAfter = context.state.defragResumeAfter;
    std::vector<const FragmentedFile*> todo;
    for (const FragmentedFile& file : files)
        if (resumeAfter.empty() || file.path > resumeAfter) todo.push_back(&file);
    result.filesTotal = static_cast<int>(todo.size());

    std::string lastDone;
    for (size_t i = 0; i < todo.size(); ++i) {
        if (context.percent) context.percent(100.0 * static_cast<double>(i) / static_cast<double>(todo.size()));
        if (const StopReason reason = context.shouldStop ? context.shouldStop() : StopReason::None;
            reason != StopReason::None) {
            result.stopped = reason;
            break;
        }
        if (context.deadline && Clock::now() >= *context.deadline) {
            result.stopped = StopReason::Deadline;
            break;
        }
        const FragmentedFile& file = *todo[i];
        std::optional<Clock::time_point> fileDeadline;
        if (context.deadline) fileDeadline = *context.deadline + kFileInHandGrace;
        const ToolResult tool =
            runForStep(context, argvFor(file.path), {}, {}, std::chrono::milliseconds(3000), fileDeadline, false);
        if (tool.stopped != StopReason::None) {
            result.stopped = tool.stopped;
            break;
        }
        if (tool.exitedWith(0)) {
            ++result.filesDone;
            result.extentsBefore += file.extents;
            result.extentsAfter += countExtents(file.path, nullptr, true).value_or(file.extents);
        } else {
            ++result.filesFailed;
        }
        lastDone = file.path;
    }
    if (result.stopped == StopReason::None)
        context.state.defragResumeAfter.clear();
    else if (!lastDone.empty())
        context.state.defragResumeAfter = lastDone;
    if (result.stopped == StopReason::None && context.percent) context.percent(100.0);
    return result;
}

std::string filesDoneText(const FileDefragResult& result) {
    return std::to_string(result.filesDone) + " of " + std::to_string(result.filesTotal) +
           (result.filesTotal == 1 ? " file done" : " files done");
}

}  // namespace disks
