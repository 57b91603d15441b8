#pragma once

// The filesystems' own ways of rewriting one file in fewer extents, each on
// the descriptor the file was opened as (by its handle, or by the walk): no
// tool is given a path inside users' trees.

#include "steps/FileDefrag.h"

namespace disks {

// Both leave alone what may be a program (any execute bit, or being run), and
// take new space at most 128 MiB at a time, each piece only while the
// filesystem keeps the gate's share free after it (otherwise NoRoom, or Moved
// for the pieces done).

// btrfs: BTRFS_IOC_DEFRAG_RANGE on the handle, extents under 1 MiB rewritten,
// the data written out before it returns.
MoveResult moveBtrfsFile(const PinnedFile& file, StepContext& context);

// Whether `bytes` more taken on the filesystem of `fd` leave it the share of
// free space the gate asks of it before any move (kMinFreePercent), as its
// users see it (f_bavail).
bool leavesFloor(int fd, std::uint64_t bytes);

// ext4: the kernel's online defragmentation, EXT4_IOC_MOVE_EXT: a donor file
// made with O_TMPFILE in the file's folder, or the mount's root (it never has a name), gets
// each piece's space, preallocated in one extent where the allocator finds
// one, the kernel swaps the file's data into it, and the old blocks go before
// the next piece. The file is opened for writing only to move a piece.
MoveResult moveExt4File(const PinnedFile& file, StepContext& context);

}  // namespace disks
