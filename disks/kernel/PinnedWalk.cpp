#include "kernel/PinnedWalk.h"

#include "base/FileDescriptor.h"

#include <algorithm>
#include <queue>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace disks {

namespace {

constexpr unsigned kLookFlags = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT;
constexpr unsigned kLookMask = STATX_TYPE | STATX_INO | STATX_MNT_ID;
// A batch of the names of a folder at the walk's root; deeper ones take less.
constexpr std::size_t kBatchNames = 262'144;
constexpr std::size_t kBatchBytes = 16 * 1024 * 1024;

struct Identity {
    dev_t device = 0;
    std::uint64_t mountId = 0;
    bool hasMountId = false;
};

bool lookAt(int folder, const char* name, unsigned flags, struct statx& info) {
    return ::statx(folder, name, static_cast<int>(flags), kLookMask, &info) == 0;
}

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

// One batch of a folder's names (not "." and ".."), sorted bytewise: the
// smallest of those after `cursor` (from `cursor` itself when `inclusive`),
// within `limit`. A folder of millions of
// long names is read in several passes, never whole into memory; the batch
// after is read from where this one ends, as a resumed walk goes on.
struct NameBatch {
    std::vector<std::string> names;
    bool more = false;  // the folder has names after the last of these
};

// The bounds of one folder's batch, smaller the deeper the folder: the
// batches of all the folders open at once stay within the root's bound times
// the harmonic sum of the depth (under 7 at the deepest walk).
struct BatchLimit {
    std::size_t names, bytes;
};
BatchLimit batchLimitAt(std::size_t depth) {
    return {std::max<std::size_t>(kBatchNames / (depth + 1), 256),
            std::max<std::size_t>(kBatchBytes / (depth + 1), 64 * 1024)};
}

bool readBatch(int folder, const std::string& cursor, bool inclusive, const BatchLimit& limit, NameBatch& batch) {
    batch = {};
    UniqueFd copy(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy) return false;
    DIR* listing = ::fdopendir(copy.get());
    if (!listing) return false;
    copy.release();  // the listing's now: closedir closes it
    // The largest kept name on top, to be dropped when a smaller one comes.
    std::priority_queue<std::string> kept;
    std::size_t keptBytes = 0;
    const bool fromStart = cursor.empty();
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!fromStart) {
            const int order = std::strcmp(name, cursor.c_str());
            if (order < 0 || (order == 0 && !inclusive)) continue;
        }
        const bool full = kept.size() >= limit.names || keptBytes >= limit.bytes;
        if (full && !(name < kept.top())) {
            batch.more = true;
            continue;
        }
        keptBytes += std::strlen(name) + sizeof(std::string);
        kept.emplace(name);
        while (kept.size() > 1 && (kept.size() > limit.names || keptBytes > limit.bytes)) {
            keptBytes -= kept.top().size() + sizeof(std::string);
            kept.pop();
            batch.more = true;
        }
    }
    ::closedir(listing);
    batch.names.resize(kept.size());
    for (std::size_t i = kept.size(); i-- > 0; kept.pop()) batch.names[i] = kept.top();
    return true;
}

struct Frame {
    UniqueFd fd;
    std::string path;  // the folder's full path, only to be compared with the mount table's
    NameBatch batch;
    std::size_t next = 0;
    bool onResumePath = false;  // the resume position lies inside this folder
};

int openFile(int folder, const char* name) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // O_NOATIME keeps the walk from writing every file's access time; the
    // kernel refuses it for files of others to all but root.
    const int fd = ::openat(folder, name, flags | O_NOATIME);
    return fd >= 0 || errno != EPERM ? fd : ::openat(folder, name, flags);
}

}  // namespace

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
    while (start <= text.size() && !text.empty()) {
        const std::size_t slash = text.find('/', start);
        const std::string name = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!name.empty()) position.push_back(name);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return position;
}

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
        frame.onResumePath = onResumePath && position.size() < after.size();
        // On the resume path the first batch begins at the name it goes on in,
        // after the last file done (which is not done again).
        std::string cursor;
        bool inclusive = false;
        if (frame.onResumePath) {
            cursor = after[position.size()];
            inclusive = position.size() + 1 < after.size();
        }
        if (!readBatch(frame.fd.get(), cursor, inclusive, batchLimitAt(stack.size()), frame.batch)) ++tally.unreadable;
        ++tally.folders;
        stack.push_back(std::move(frame));
        const WalkSeams& seams = bounds.afterReadingFolder;
        if (seams.pause) seams.pause(joinPosition(position));
        if (seams.budgetSpent && seams.budgetSpent(joinPosition(position))) budgetSpent = true;
    };
    enter(std::move(rootFd), root.mountPoint == "/" ? std::string() : root.mountPoint, !after.empty());

    unsigned sinceStopCheck = 0;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.batch.names.size()) {
            if (frame.batch.more && !frame.batch.names.empty()) {
                // The folder's next batch, after the last name of this one.
                const std::string last = frame.batch.names.back();
                if (!readBatch(frame.fd.get(), last, false, batchLimitAt(stack.size() - 1), frame.batch)) {
                    ++tally.unreadable;
                    frame.batch = {};
                }
                frame.next = 0;
                continue;
            }
            stack.pop_back();
            if (!position.empty()) position.pop_back();
            continue;
        }
        const std::size_t index = frame.next++;
        const std::string& name = frame.batch.names[index];
        // Only the first name looked at in a folder on the resume path can lead further along it.
        const bool resumeInside =
            frame.onResumePath && position.size() + 1 < after.size() && name == after[position.size()];
        if (budgetSpent || (bounds.deadline && Clock::now() >= *bounds.deadline)) {
            tally.stopped = StopReason::Deadline;
            break;
        }
        if (bounds.shouldStop && (++sinceStopCheck & 63) == 0) {
            if (const StopReason reason = bounds.shouldStop(); reason != StopReason::None) {
                tally.stopped = reason;
                break;
            }
        }
        const std::string path = frame.path + "/" + name;
        if (root.mountPoints.count(path)) {
            ++tally.mountPoints;
            continue;
        }
        struct statx look {};
        if (!lookAt(frame.fd.get(), name.c_str(), kLookFlags, look)) {
            ++tally.unreadable;
            continue;
        }
        if (!sameMount(look, identity)) {
            ++tally.otherFilesystems;
            continue;
        }
        const mode_t type = look.stx_mode & S_IFMT;
        if (type == S_IFDIR) {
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
        if (tally.files >= bounds.maxFiles) {
            tally.fileLimit = true;
            break;
        }
        const UniqueFd fd(openFile(frame.fd.get(), name.c_str()));
        if (!fd) {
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
