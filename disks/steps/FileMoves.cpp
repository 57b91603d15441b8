#include "steps/FileMoves.h"

#include "plan/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace disks {

namespace {

// ext4's online defragmentation call (fs/ext4/ext4.h; no header of the C library has it).
struct Ext4MoveExtent {
    std::uint32_t reserved;
    std::uint32_t donorFd;
    std::uint64_t origStart;  // in blocks
    std::uint64_t donorStart;
    std::uint64_t length;
    std::uint64_t movedLength;
};
constexpr unsigned long kExt4MoveExtents = _IOWR('f', 15, Ext4MoveExtent);

// Pieces of one file between which a stop is seen.
constexpr std::uint64_t kBtrfsPiece = 256ull * 1024 * 1024;
// At most this much is swapped in one call, so that a big file's progress is told as it goes.
constexpr std::uint64_t kExt4PieceBytes = 16ull * 1024 * 1024;
constexpr std::uint32_t kBtrfsSmallExtent = 1024 * 1024;
constexpr int kBusyRetries = 3;

MoveResult failed(int error, const char* what) { return {MoveOutcome::Failed, error, what}; }

bool stopAsked(StepContext& context) { return stopReasonNow(context.shouldStop) != StopReason::None; }

// The progress of the file in hand: `bytes` of its data moved or passed over.
void tellMoved(StepContext& context, std::uint64_t bytes) {
    if (context.movedBytes) context.movedBytes(bytes);
}

// The pinned file again, for writing: through the handle's own entry in
// /proc (no name in the user's tree is looked up), else from the folder's
// handle; either way checked to be the very file the walk opened.
UniqueFd reopenForWriting(const PinnedFile& file) {
    const int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::open(("/proc/self/fd/" + std::to_string(file.fd)).c_str(), flags));
    if (!fd && errno == ENOENT) fd.reset(::openat(file.folder, file.name->c_str(), flags | O_NOFOLLOW));
    if (!fd) return fd;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || info.st_dev != file.info->st_dev || info.st_ino != file.info->st_ino ||
        !S_ISREG(info.st_mode)) {
        fd.reset();
        errno = ESTALE;
    }
    return fd;
}

bool isBusyError(int error) { return error == EWOULDBLOCK || error == ETXTBSY || error == EBUSY; }

// Immutable and append-only files are the admin's choice: left as they are.
bool isLockedByFlags(int fd) {
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
}

}  // namespace

MoveResult moveBtrfsFile(const PinnedFile& file, StepContext& context) {
    if (isLockedByFlags(file.fd)) return {MoveOutcome::Busy, 0, {}};
    const auto size = static_cast<std::uint64_t>(file.info->st_size);
    for (std::uint64_t at = 0; at < size; at += kBtrfsPiece) {
        btrfs_ioctl_defrag_range_args range{};
        range.start = at;
        range.len = kBtrfsPiece;
        // Written out before the call returns, so that the figure after is the real one.
        range.flags = BTRFS_DEFRAG_RANGE_START_IO;
        range.extent_thresh = kBtrfsSmallExtent;
        if (::ioctl(file.fd, BTRFS_IOC_DEFRAG_RANGE, &range) != 0) {
            const int error = errno;
            if (isBusyError(error)) return {MoveOutcome::Busy, error, {}};
            return failed(error, "BTRFS_IOC_DEFRAG_RANGE");
        }
        tellMoved(context, std::min(size, at + kBtrfsPiece));
        if (at + kBtrfsPiece < size && stopAsked(context)) break;
    }
    return {MoveOutcome::Moved, 0, {}};
}

MoveResult moveExt4File(const PinnedFile& file, StepContext& context) {
    if (isLockedByFlags(file.fd)) return {MoveOutcome::Busy, 0, {}};
    const UniqueFd target = reopenForWriting(file);
    if (!target) {
        const int error = errno;
        if (isBusyError(error) || error == ESTALE) return {MoveOutcome::Busy, error, {}};
        return failed(error, "opening the file to move it");
    }

    const auto size = static_cast<std::uint64_t>(file.info->st_size);
    const auto blockSize = static_cast<std::uint64_t>(file.info->st_blksize > 0 ? file.info->st_blksize : 4096);
    const std::uint64_t blocks = (size + blockSize - 1) / blockSize;
    const auto before = mapExtents(file.fd, false, true);
    if (!before) return failed(errno, "FS_IOC_FIEMAP");

    // The donor has no name at any time: no user can open, swap or read it.
    const UniqueFd donor(::openat(file.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!donor) return failed(errno, "making the donor file");
    if (::fallocate(donor.get(), 0, 0, static_cast<off_t>(blocks * blockSize)) != 0) return failed(errno, "fallocate");
    const auto donorMap = mapExtents(donor.get(), false, true);
    if (!donorMap) return failed(errno, "FS_IOC_FIEMAP");
    if (donorMap->extents >= before->extents) return {MoveOutcome::AlreadyOptimal, 0, {}};

    const std::uint64_t piece = std::max<std::uint64_t>(1, kExt4PieceBytes / blockSize);
    for (std::uint64_t at = 0; at < blocks;) {
        Ext4MoveExtent move{};
        move.donorFd = static_cast<std::uint32_t>(donor.get());
        move.origStart = at;
        move.donorStart = at;
        move.length = std::min(piece, blocks - at);
        int tries = 0;
        while (::ioctl(target.get(), kExt4MoveExtents, &move) != 0) {
            const int error = errno;
            if (error == EINTR) continue;
            // A page under writeback makes the kernel answer EBUSY; it passes.
            if (error == EBUSY && ++tries < kBusyRetries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (isBusyError(error)) return {at > 0 ? MoveOutcome::Moved : MoveOutcome::Busy, error, {}};
            if (at > 0) return {MoveOutcome::Moved, 0, {}};
            return failed(error, "EXT4_IOC_MOVE_EXT");
        }
        if (move.movedLength == 0) break;
        at += move.movedLength;
        tellMoved(context, std::min(size, at * blockSize));
        if (at < blocks && stopAsked(context)) break;
    }
    return {MoveOutcome::Moved, 0, {}};
}

}  // namespace disks
