#pragma once

// Defragmentation file by file, for the tools that take one file at a time:
// the engine walks the filesystem itself, so that a budget can stop the work
// after the file in hand and the next run goes on after the last file done.

#include "Steps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace disks {

struct FragmentedFile {
    std::string path;
    std::uint32_t extents = 0;
};

struct FileChoice {
    std::uint64_t minSize = 0;  // files of this size or less are left alone
    bool skipShared = false;    // leave files whose data is shared (snapshots, reflinks)
};

// Regular files of the filesystem mounted at `mountPoint`, not crossing into
// other mounts, not following links, with more extents than their size needs;
// sorted by path. Stops early (giving what it has) when `stop` says so.
std::vector<FragmentedFile> findFragmentedFiles(const std::string& mountPoint, const FileChoice& choice,
                                                const std::function<StopReason()>& stop);

// The file's extents, and whether any of them is shared; nothing when it cannot be mapped.
// `waitForWriteback`: count after the file's data in flight has reached the disk, as
// a defragmenting tool may return with its rewrite still being written.
std::optional<std::uint32_t> countExtents(const std::string& path, bool* shared = nullptr,
                                          bool waitForWriteback = false);

struct FileDefragResult {
    int filesDone = 0, filesFailed = 0, filesTotal = 0;
    std::uint64_t extentsBefore = 0, extentsAfter = 0;
    StopReason stopped = StopReason::None;
};

// "17 of 60 files done", for the line of a defragmentation that was stopped.
std::string filesDoneText(const FileDefragResult& result);

// Runs the tool given by `argvFor` on each file after `context.state.defragResumeAfter`,
// and leaves in the state where the next run goes on (empty when all were done).
FileDefragResult defragFiles(StepContext& context, const std::vector<FragmentedFile>& files,
                             const std::function<std::vector<std::string>(const std::string&)>& argvFor);

}  // namespace disks
