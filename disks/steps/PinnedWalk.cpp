/*
 * Walks one mounted filesystem depth first and shows each regular file to `visit` as an open
 * handle, without leaving the mount or following links. Names are looked at with statx, opened
 * relative to their folder's handle, and then checked to be the same inode as the one seen.
 * Folders are read in sorted order, so a walk can resume from the position of the last file done.
 * An explicit stack of open folders drives it, and `position` holds the names leading to the top
 * one.
 */
#include "steps/PinnedWalk.h"

#include "plan/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace disks {

namespace {

// The look itself must not disturb anything: it does not follow a link, trigger an automount, or
// force a network filesystem to fetch fresh attributes.
constexpr unsigned kLookFlags = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT;
constexpr unsigned kLookMask = STATX_TYPE | STATX_INO | STATX_MNT_ID;

struct Identity {
    dev_t device = 0;
    std::uint64_t mountId = 0;
    bool hasMountId = false;
};

bool lookAt(int folder, const char* name, unsigned flags, struct statx& info) {
    return ::statx(folder, name, static_cast<int>(flags), kLookMask, &info) == 0;
}

// A bind mount of the same filesystem has the same device number but another mount id, so both are
// compared. Where the kernel gives no mount id, the device number alone decides.
bool sameMount(const struct statx& info, const Identity& root) {
    if (::makedev(info.stx_dev_major, info.stx_dev_minor) != root.device) return false;
    return !root.hasMountId || !(info.stx_mask & STATX_MNT_ID) || info.stx_mnt_id == root.mountId;
}

// The handle is of what was looked at: the same inode, on this mount.
bool isWhatWasSeen(int fd, const struct statx& seen, const Identity& root, struct stat& info) {
    struct statx now {};
    if (::fstat(fd, &info) != 0 || !lookAt(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, now)) return false;
    return sameMount(now, root) && now.stx_ino == seen.stx_ino && info.st_dev == root.device &&
           (now.stx_mode & S_IFMT) == (seen.stx_mode & S_IFMT);
}

// The names in a folder (not "." and ".."), sorted bytewise.
bool readNames(int folder, std::vector<std::string>& names) {
    // closedir closes the descriptor it was given, while the frame still needs its own for opening
    // entries, so the listing gets a separate handle.
    UniqueFd copy(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy) return false;
    DIR* listing = ::fdopendir(copy.get());
    if (!listing) return false;
    copy.release();  // the listing's now: closedir closes it
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        names.emplace_back(name);
    }
    ::closedir(listing);
    // Resuming relies on this order: walkPinned finds its place with a binary search.
    std::sort(names.begin(), names.end());
    return true;
}

// One open folder on the way down. The handle stays open until the folder is done, so its entries
// are reached without resolving the path again.
struct Frame {
    UniqueFd fd;
    std::string path;  // the folder's full path, only to be compared with the mount table's
    std::vector<std::string> names;
    std::size_t next = 0;
    bool onResumePath = false;  // the resume position lies inside this folder
};

int openFile(int folder, const char* name) {
    // O_NONBLOCK keeps the open from hanging if the name has become a FIFO since it was looked at.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // O_NOATIME keeps the walk from writing every file's access time; the
    // kernel refuses it for files of others to all but root.
    const int fd = ::openat(folder, name, flags | O_NOATIME);
    return fd >= 0 || errno != EPERM ? fd : ::openat(folder, name, flags);
}

}  // namespace

// A file name cannot hold a slash, so splitPosition gets the same names back.
std::string joinPosition(const WalkPosition& position) {
    std::string text;
    for (const std::string& name : position) {
        if (!text.empty()) text += '/';
        text += name;
    }
    return text;
}

WalkPosition splitPosition(const std::string& text) {
    WalkPosition position;
    std::size_t start = 0;
    // Empty text gives an empty position, which starts a walk from the beginning. Empty names are
    // dropped: "a//b/" gives "a" and "b".
    while (start <= text.size() && !text.empty()) {
        const std::size_t slash = text.find('/', start);
        const std::string name = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!name.empty()) position.push_back(name);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return position;
}

// Ends when the stack is empty, a limit or stop is reached, or `visit` returns false. A deadline
// or stop is noted in `stopped` and the file limit in `fileLimit`; a refusal by `visit` leaves no
// mark in the tally.
WalkTally walkPinned(const WalkRoot& root, const WalkBounds& bounds, const WalkPosition& after,
                     const std::function<bool(const PinnedFile&)>& visit) {
    WalkTally tally;
    UniqueFd rootFd(::open(root.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statx rootLook {};
    if (!rootFd || !lookAt(rootFd.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, rootLook)) {
        tally.rootError = "the mount point cannot be opened: " + std::string(std::strerror(errno));
        return tally;
    }
    Identity identity;
    identity.device = ::makedev(rootLook.stx_dev_major, rootLook.stx_dev_minor);
    identity.hasMountId = rootLook.stx_mask & STATX_MNT_ID;
    identity.mountId = rootLook.stx_mnt_id;
    // The mount point's path may lead through folders a user owns: the folder
    // opened must be the root of the very mount that the mount table lists.
    if (root.mountId && (!identity.hasMountId || identity.mountId != root.mountId)) {
        tally.rootError = "the mount point no longer holds this filesystem";
        return tally;
    }

    std::vector<Frame> stack;
    WalkPosition position;  // of the folder on top of the stack
    bool budgetSpent = false;
    auto enter = [&](UniqueFd fd, std::string path, bool onResumePath) {
        Frame frame;
        frame.fd = std::move(fd);
        frame.path = std::move(path);
        // `position` must already name the folder being entered, as its length tells how far along
        // `after` the walk is.
        frame.onResumePath = onResumePath && position.size() < after.size();
        // An unreadable folder is still pushed, with no names, and is popped on the next round.
        if (!readNames(frame.fd.get(), frame.names)) ++tally.unreadable;
        ++tally.folders;
        if (frame.onResumePath) {
            const std::string& resumeName = after[position.size()];
            // Resuming after a/b/c starts the root at "a", folder a at "b", and a/b just past "c".
            // If a name has gone since, lower_bound lands on the one that would follow it.
            frame.next = static_cast<std::size_t>(std::lower_bound(frame.names.begin(), frame.names.end(), resumeName) -
                                                  frame.names.begin());
            // The last file done is not done again.
            if (position.size() + 1 == after.size() && frame.next < frame.names.size() &&
                frame.names[frame.next] == resumeName)
                ++frame.next;
        }
        stack.push_back(std::move(frame));
        const WalkSeams& seams = bounds.afterReadingFolder;
        if (seams.pause) seams.pause(joinPosition(position));
        if (seams.budgetSpent && seams.budgetSpent(joinPosition(position))) budgetSpent = true;
    };
    // For "/" the path starts empty, so that children become "/name" and not "//name", matching
    // the mount table's form.
    enter(std::move(rootFd), root.mountPoint == "/" ? std::string() : root.mountPoint, !after.empty());

    unsigned sinceStopCheck = 0;
    while (!stack.empty()) {
        // enter() may move the stack's storage, so `frame` and `name` must not be used after it is
        // called.
        Frame& frame = stack.back();
        if (frame.next >= frame.names.size()) {
            stack.pop_back();
            // The mount point has no name in `position`, which is therefore already empty when the
            // root is popped.
            if (!position.empty()) position.pop_back();
            continue;
        }
        const std::size_t index = frame.next++;
        const std::string& name = frame.names[index];
        // Only the first name looked at in a folder on the resume path can lead further along it.
        const bool resumeInside =
            frame.onResumePath && position.size() + 1 < after.size() && name == after[position.size()];
        if (budgetSpent || (bounds.deadline && Clock::now() >= *bounds.deadline)) {
            tally.stopped = StopReason::Deadline;
            break;
        }
        // The stop condition is asked on every 64th name only, while the deadline is compared for
        // each.
        if (bounds.shouldStop && (++sinceStopCheck & 63) == 0) {
            if (const StopReason reason = bounds.shouldStop(); reason != StopReason::None) {
                tally.stopped = reason;
                break;
            }
        }
        const std::string path = frame.path + "/" + name;
        // Compared by path before any statx, so a listed mount point is not even looked at.
        if (root.mountPoints.count(path)) {
            ++tally.mountPoints;
            continue;
        }
        struct statx look {};
        if (!lookAt(frame.fd.get(), name.c_str(), kLookFlags, look)) {
            ++tally.unreadable;
            continue;
        }
        // Catches what the path comparison did not, including btrfs subvolumes, which have device
        // numbers of their own.
        if (!sameMount(look, identity)) {
            ++tally.otherFilesystems;
            continue;
        }
        const mode_t type = look.stx_mode & S_IFMT;
        if (type == S_IFDIR) {
            // The stack counts the root, so a `maxDepth` of 1 visits only files lying directly in
            // the mount point.
            if (stack.size() >= bounds.maxDepth) {
                ++tally.tooDeep;
                continue;
            }
            UniqueFd fd(
                ::openat(frame.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat info {};
            if (!fd || !isWhatWasSeen(fd.get(), look, identity, info)) {
                ++tally.unreadable;
                continue;
            }
            position.push_back(name);
            enter(std::move(fd), path, resumeInside);
            continue;
        }
        if (type != S_IFREG) continue;  // links, FIFOs, devices, sockets: never opened
        // Checked before opening, so exactly `maxFiles` files can be visited, and the limit is
        // reported only when a further regular file turns up.
        if (tally.files >= bounds.maxFiles) {
            tally.fileLimit = true;
            break;
        }
        const UniqueFd fd(openFile(frame.fd.get(), name.c_str()));
        if (!fd) {
            // With O_NONBLOCK, a file under a conflicting lease fails this way instead of waiting
            // for its holder.
            if (errno == EWOULDBLOCK)
                ++tally.wouldBlock;
            else
                ++tally.unreadable;
            continue;
        }
        struct stat info {};
        if (!isWhatWasSeen(fd.get(), look, identity, info) || !S_ISREG(info.st_mode)) {
            ++tally.unreadable;
            continue;
        }
        ++tally.files;
        // The file's name is part of `position` only during the visit. The pointers in PinnedFile
        // and the handle also end with this round, so `visit` must copy what it wants to keep.
        position.push_back(name);
        PinnedFile file;
        file.fd = fd.get();
        file.folder = frame.fd.get();
        file.name = &name;
        file.info = &info;
        file.position = &position;
        const bool goOn = visit(file);
        position.pop_back();
        if (!goOn) break;
    }
    return tally;
}

}  // namespace disks
