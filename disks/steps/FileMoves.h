#pragma once

// The filesystems' own ways of rewriting one file in fewer extents, each on
// the handle the walk pinned: no tool is given a path inside users' trees.

#include "steps/FileDefrag.h"

namespace disks {

// btrfs: BTRFS_IOC_DEFRAG_RANGE on the handle, extents under 1 MiB rewritten,
// the data written out before it returns.
MoveResult moveBtrfsFile(const PinnedFile& file, StepContext& context);

// ext4: the kernel's online defragmentation, EXT4_IOC_MOVE_EXT: a donor file
// made with O_TMPFILE through the folder's handle (it never has a name) gets
// the space, preallocated in one piece where the allocator finds one, and the
// kernel swaps the file's data into it.
MoveResult moveExt4File(const PinnedFile& file, StepContext& context);

}  // namespace disks
