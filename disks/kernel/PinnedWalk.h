#pragma once

// Walking a mounted filesystem as root through folders that users own. What a
// user can write may change between two looks at it, so nothing below the
// mount point is ever looked up by a path: each folder is opened from its
// parent's handle (O_NOFOLLOW|O_DIRECTORY), each file from its folder's handle
// (O_RDONLY|O_NOFOLLOW|O_NONBLOCK|O_NOCTTY), and both are checked on the open
// handle to be what was looked at, on this filesystem and this mount. Whoever
// acts on a file acts on the handle it is given, never on a name.
//
// The walk never blocks on what a user made: names that the mount table lists
// as mount points are neither entered nor stat'ed (an unanswering FUSE or NFS
// server would hold the engine for ever); statx is asked not to sync with a
// server; FIFOs, devices and sockets are never opened; a leased file is left.
// It is iterative (a tree of any depth cannot overflow the stack), keeps at
// most `maxDepth` folders open and counts its files and time.

#include "kernel/ToolRunner.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace disks {

// Folders deeper than this below the mount point are left alone (and counted).
inline constexpr unsigned kWalkMaxDepth = 256;
// One walk looks at no more regular files than this.
inline constexpr std::uint64_t kWalkMaxFiles = 10'000'000;

struct WalkRoot {
    std::string mountPoint;
    std::uint64_t mountId = 0;          // the mount's number in the mount table (0: not known)
    std::set<std::string> mountPoints;  // every mount point of the machine: never entered nor stat'ed
};

// A test's seams in the walks, never set in a service run. Each is called
// when a folder's names have been read and before any of them is looked at,
// with the folder's position below the mount point ("" for the root); where
// the filesystem's tables are scanned instead, before each file is looked at
// (or, chosen, opened by its handle), with its inode number.
struct WalkSeams {
    // Waits there: given only to the walk that moves files.
    std::function<void(const std::string&)> pause;
    // True takes the walk's budget as spent there, as if its deadline had come.
    std::function<bool(const std::string&)> budgetSpent;
};

struct WalkBounds {
    unsigned maxDepth = kWalkMaxDepth;
    std::uint64_t maxFiles = kWalkMaxFiles;
    std::optional<Clock::time_point> deadline;
    std::function<StopReason()> shouldStop;
    WalkSeams afterReadingFolder;
};

// Where a file is below the mount point: one name per folder, then its own.
using WalkPosition = std::vector<std::string>;
// The names joined by "/" (no name holds one), and back.
std::string joinPosition(const WalkPosition& position);
WalkPosition splitPosition(const std::string& text);

struct PinnedFile {
    int fd = -1;      // the file, opened read-only from its folder's handle
    int folder = -1;  // its folder's handle
    const std::string* name = nullptr;
    const struct stat* info = nullptr;
    const WalkPosition* position = nullptr;
};

struct WalkTally {
    std::uint64_t files = 0;             // regular files handed on
    std::uint64_t folders = 0;           // folders read
    std::uint64_t tooDeep = 0;           // folders below the depth limit, left alone
    std::uint64_t mountPoints = 0;       // names the mount table lists, left alone
    std::uint64_t otherFilesystems = 0;  // on another filesystem or mount (a subvolume, a mount made since)
    std::uint64_t wouldBlock = 0;        // files whose open would have waited (a lease)
    std::uint64_t unreadable = 0;        // names gone or changed between the look and the open, or unreadable
    bool fileLimit = false;              // stopped at maxFiles
    StopReason stopped = StopReason::None;
    std::string rootError;  // the mount point could not be opened as the root of this filesystem
};

// Walks the files after `after` (all when empty), in the order of their
// positions (names compared bytewise, a folder's files and subfolders in one
// order). `visit` gets each regular file of this filesystem and mount, and
// returns false to end the walk there.
WalkTally walkPinned(const WalkRoot& root, const WalkBounds& bounds, const WalkPosition& after,
                     const std::function<bool(const PinnedFile&)>& visit);

}  // namespace disks
