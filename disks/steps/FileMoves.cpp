#include "steps/FileMoves.h"

#include "base/FileDescriptor.h"
#include "plan/Planner.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <linux/btrfs.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Pieces of one file: the most new space a move takes at once, and where a stop is seen.
constexpr std::uint64_t kPieceBytes = 128ull * 1024 * 1024;
// At most this much is swapped in one call, so that a big file's progress is told as it goes, and
// a file that becomes a program while it moves is let go within one call (a call of 4096 blocks
// in pieces of one block took seconds on a busy machine, when the program could not start).
constexpr std::uint64_t kSwapBytes = 1024ull * 1024;
constexpr std::uint32_t kBtrfsSmallExtent = 1024 * 1024;
constexpr int kBusyRetries = 3;

MoveResult failed(int error, const char* what) { return {MoveOutcome::Failed, error, what}; }
MoveResult outcome(MoveOutcome what, int error = 0) { return {what, error, {}}; }

bool stopAsked(StepContext& context) { return stopReasonNow(context.shouldStop) != StopReason::None; }

// The progress of the file in hand: `bytes` of its data moved or passed over.
void tellMoved(StepContext& context, std::uint64_t bytes) {
    if (context.movedBytes) context.movedBytes(bytes);
}

// The block EXT4_IOC_MOVE_EXT counts in, and so the unit of the new space a
// piece takes: the filesystem's own block as fstatvfs gives it (f_bsize, which
// ext4 sets to its block size; f_frsize counts the free and total blocks).
// st_blksize is only the size the kernel prefers for I/O. 0 when it cannot be read.
std::uint64_t filesystemBlock(int fd) {
    struct statvfs space {};
    if (::fstatvfs(fd, &space) != 0) return 0;
    if (space.f_bsize == 0) errno = EINVAL;
    return space.f_bsize;
}

// A program, or what may be one (any execute bit), is never moved: the move
// would open it for writing, which fails its exec while the move holds it
// ("Text file busy") and tells watchers it was written.
bool isProgram(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) != 0 || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

// The file again, for writing: through the descriptor's own entry in /proc
// (no name in the user's tree is looked up), else, for a walked file, from
// its folder's handle; either way checked to be the very file opened before,
// and still no program.
UniqueFd reopenForWriting(const PinnedFile& file) {
    const int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::open(("/proc/self/fd/" + std::to_string(file.fd)).c_str(), flags));
    if (!fd && errno == ENOENT && file.name && !file.name->empty())
        fd.reset(::openat(file.folder, file.name->c_str(), flags | O_NOFOLLOW));
    if (!fd) return fd;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || info.st_dev != file.info->st_dev || info.st_ino != file.info->st_ino ||
        !S_ISREG(info.st_mode)) {
        fd.reset();
        errno = ESTALE;
    } else if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) {
        fd.reset();
        errno = ETXTBSY;
    }
    return fd;
}

bool isBusyError(int error) { return error == EWOULDBLOCK || error == ETXTBSY || error == EBUSY; }

// Immutable and append-only files are the admin's choice: left as they are.
bool isLockedByFlags(int fd) {
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
}

// The extents of `fd` that lie in [start, start + length) bytes, its data in
// flight written out first; nothing when it cannot be mapped.
std::optional<std::uint32_t> extentsIn(int fd, std::uint64_t start, std::uint64_t length) {
    fiemap map{};
    map.fm_start = start;
    map.fm_length = length;
    map.fm_flags = FIEMAP_FLAG_SYNC;
    if (::ioctl(fd, FS_IOC_FIEMAP, &map) != 0) return std::nullopt;
    return map.fm_mapped_extents;
}

// What swapPiece answers when the file gained an execute bit while it moved.
constexpr int kBecameProgram = -1;

// Swaps blocks [at, at + length) of `target` with the donor's, as far as the
// kernel takes them; the errno of a failure, 0 when all moved, or
// kBecameProgram before a call when the file may now be a program: while the
// move holds it open for writing it could not be run. `movedSome` is set once
// any block has moved; `moved` is told each call's end, in blocks.
int swapPiece(int target, int donor, std::uint64_t at, std::uint64_t length, std::uint64_t callBlocks, bool& movedSome,
              const std::function<void(std::uint64_t)>& moved) {
    for (std::uint64_t done = 0; done < length;) {
        Ext4MoveExtent move{};
        move.donorFd = static_cast<std::uint32_t>(donor);
        move.origStart = move.donorStart = at + done;
        move.length = std::min(callBlocks, length - done);
        if (isProgram(target)) return kBecameProgram;
        int tries = 0;
        while (::ioctl(target, kExt4MoveExtents, &move) != 0) {
            const int error = errno;
            if (error == EINTR) continue;
            // A page under writeback makes the kernel answer EBUSY; it passes.
            if (error == EBUSY && ++tries < kBusyRetries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            return error;
        }
        if (move.movedLength == 0) return ENODATA;
        done += move.movedLength;
        movedSome = true;
        moved(at + done);
    }
    return 0;
}

}  // namespace

// Whether `bytes` more taken on the filesystem of `fd` leave it the share of
// free space the gate asks of it before any move (kMinFreePercent), as the
// users see it (f_bavail): a move never takes the space other users write in.
bool leavesFloor(int fd, std::uint64_t bytes) {
    struct statvfs space {};
    if (::fstatvfs(fd, &space) != 0) return false;
    const auto total = static_cast<unsigned __int128>(space.f_blocks) * space.f_frsize;
    const auto free = static_cast<unsigned __int128>(space.f_bavail) * space.f_frsize;
    return total > 0 && free >= bytes && (free - bytes) * 100 >= total * kMinFreePercent;
}

MoveResult moveBtrfsFile(const PinnedFile& file, StepContext& context) {
    if (isLockedByFlags(file.fd)) return outcome(MoveOutcome::Busy);
    if (isProgram(file.fd)) return outcome(MoveOutcome::Program);
    const auto size = static_cast<std::uint64_t>(file.info->st_size);
    for (std::uint64_t at = 0; at < size; at += kPieceBytes) {
        // A rewrite writes its new extents before the old are freed, and the
        // old are freed only when the filesystem commits; until then fstatvfs
        // still counts them free. What was rewritten since the last commit is
        // counted taken, and a commit is asked for before the file is given
        // up when anything was (a commit that frees nothing only costs the
        // whole filesystem's flush).
        const std::uint64_t piece = std::min(kPieceBytes, size - at);
        if (!leavesFloor(file.fd, piece + context.rewrittenSinceCommit)) {
            const bool committed = context.rewrittenSinceCommit > 0 && ::syncfs(file.fd) == 0;
            if (committed) context.rewrittenSinceCommit = 0;
            if (!committed || !leavesFloor(file.fd, piece))
                return outcome(at > 0 ? MoveOutcome::Moved : MoveOutcome::NoRoom);
        }
        btrfs_ioctl_defrag_range_args range{};
        range.start = at;
        range.len = piece;
        // Written out before the call returns, so that the figure after is the real one.
        range.flags = BTRFS_DEFRAG_RANGE_START_IO;
        range.extent_thresh = kBtrfsSmallExtent;
        if (::ioctl(file.fd, BTRFS_IOC_DEFRAG_RANGE, &range) != 0) {
            const int error = errno;
            if (at > 0) return outcome(MoveOutcome::Moved);
            if (error == ENOSPC) return outcome(MoveOutcome::NoRoom, error);
            if (isBusyError(error)) return outcome(MoveOutcome::Busy, error);
            return failed(error, "BTRFS_IOC_DEFRAG_RANGE");
        }
        context.rewrittenSinceCommit += piece;
        tellMoved(context, std::min(size, at + kPieceBytes));
        if (at + kPieceBytes < size && stopAsked(context)) break;
    }
    return outcome(MoveOutcome::Moved);
}

MoveResult moveExt4File(const PinnedFile& file, StepContext& context) {
    if (isLockedByFlags(file.fd)) return outcome(MoveOutcome::Busy);
    if (isProgram(file.fd)) return outcome(MoveOutcome::Program);
    const auto size = static_cast<std::uint64_t>(file.info->st_size);
    const std::uint64_t blockSize = filesystemBlock(file.fd);
    if (blockSize == 0) return failed(errno, "fstatvfs");
    const std::uint64_t blocks = (size + blockSize - 1) / blockSize;
    const std::uint64_t pieceBlocks = std::max<std::uint64_t>(1, kPieceBytes / blockSize);
    if (!leavesFloor(file.fd, std::min(pieceBlocks, blocks) * blockSize)) return outcome(MoveOutcome::NoRoom);

    // The donor has no name at any time: no user can open, swap or read it. It
    // is made in the file's folder, or the mount's root for a file opened by handle.
    const UniqueFd donor(::openat(file.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!donor) return failed(errno, "making the donor file");

    // Piece by piece: the donor gets a piece's space, the kernel swaps the
    // file's data into it, and the old blocks the donor then holds are freed
    // before the next piece is allocated, so that a move never holds more
    // than one piece of new space. The file is opened for writing (which
    // watchers see as a write) only when a piece is to be moved.
    UniqueFd target;
    bool movedAny = false;
    auto soFar = [&](MoveOutcome none, int error = 0) {
        return movedAny ? outcome(MoveOutcome::Moved) : outcome(none, error);
    };
    for (std::uint64_t at = 0; at < blocks;) {
        const std::uint64_t length = std::min(pieceBlocks, blocks - at);
        const auto start = static_cast<off_t>(at * blockSize), bytes = static_cast<off_t>(length * blockSize);
        if (!leavesFloor(file.fd, length * blockSize)) return soFar(MoveOutcome::NoRoom);
        if (::fallocate(donor.get(), 0, start, bytes) != 0) {
            const int error = errno;
            if (error == ENOSPC) return soFar(MoveOutcome::NoRoom, error);
            return movedAny ? outcome(MoveOutcome::Moved) : failed(error, "fallocate");
        }
        const auto before = extentsIn(file.fd, std::uint64_t(start), std::uint64_t(bytes));
        const auto offered = extentsIn(donor.get(), std::uint64_t(start), std::uint64_t(bytes));
        if (!before || !offered) return movedAny ? outcome(MoveOutcome::Moved) : failed(errno, "FS_IOC_FIEMAP");
        if (*offered < *before) {
            if (!target) {
                target = reopenForWriting(file);
                if (!target) {
                    const int error = errno;
                    if (error == ETXTBSY) return soFar(MoveOutcome::Program, error);
                    if (isBusyError(error) || error == ESTALE) return soFar(MoveOutcome::Busy, error);
                    return failed(error, "opening the file to move it");
                }
            }
            const std::uint64_t callBlocks = std::max<std::uint64_t>(1, kSwapBytes / blockSize);
            auto moved = [&](std::uint64_t blocksDone) { tellMoved(context, std::min(size, blocksDone * blockSize)); };
            if (const int error = swapPiece(target.get(), donor.get(), at, length, callBlocks, movedAny, moved);
                error != 0) {
                if (error == kBecameProgram) return outcome(MoveOutcome::Program);
                if (isBusyError(error)) return soFar(MoveOutcome::Busy, error);
                return movedAny ? outcome(MoveOutcome::Moved) : failed(error, "EXT4_IOC_MOVE_EXT");
            }
        }
        // The donor's piece now holds the file's old blocks, or space not used.
        ::fallocate(donor.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, start, bytes);
        at += length;
        tellMoved(context, std::min(size, at * blockSize));
        if (at < blocks && stopAsked(context)) break;
    }
    return soFar(MoveOutcome::AlreadyOptimal);
}

}  // namespace disks
