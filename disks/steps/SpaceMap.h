#pragma once

// The engine's space maps: read from the kernel with root's rights, kept in
// the state folder for any user's window. Nothing below a mount point is
// looked up by name: only the mount point itself is opened.

#include "base/Result.h"
#include "model/Model.h"
#include "state/SpaceMapFormat.h"
#include "kernel/FragmentedExtents.h"
#include "kernel/ToolRunner.h"

#include <map>
#include <optional>
#include <string>

namespace disks {

// The kernel's map of a mounted filesystem, or a map without cells and the
// reason there is none. Bounded: what is not read by `deadline` is Unknown.
SpaceMap readSpaceMap(const Filesystem& filesystem, std::time_t now, Clock::time_point deadline);
SpaceMap readSpaceMap(const Filesystem& filesystem, std::time_t now);

// The readers of each source, on an open handle of the mount point.
SpaceMap readFsmapMap(int mountFd, std::uint64_t deviceBytes, std::time_t now, Clock::time_point deadline);
SpaceMap readBtrfsMap(int mountFd, std::time_t now, Clock::time_point deadline);

// Replaces the map file atomically, readable by any user.
Result<void> writeSpaceMap(const std::string& stateDir, const std::string& uuid, const SpaceMap& map, bool before);

// The engine's run: the optimiser keeps a picture of each filesystem before
// its first step; after the run each filesystem a step worked on is mapped
// again. The before picture is kept only when the run changed the picture, so
// it always shows the last optimisation that did something. A map that cannot
// be made is no fault of the run: the window then shows why there is none,
// and one that cannot be kept is said on stderr.
// The ext4 and xfs pictures carry marks where the step's measurement found
// fragmented files' extents: the before picture those of its first look, the
// one after the run those as the run left them; a picture made when none is
// known (a check, or a look cut short) has no marks.
class SpaceMapKeeper {
public:
    SpaceMapKeeper(std::string stateDir, Tool tool) : stateDir_(std::move(stateDir)), tool_(tool) {}
    // Where the step gathers the marks of its filesystem's picture; none when its picture has none.
    FragmentedExtents* beforeStep(const PlannedStep& step);
    void afterRun();

private:
    struct Worked {
        const Filesystem* filesystem = nullptr;
        std::optional<SpaceMap> before;
        FragmentedExtents marks;
    };
    std::string stateDir_;
    Tool tool_;
    std::map<std::string, Worked> worked_;  // by UUID
};

}  // namespace disks
