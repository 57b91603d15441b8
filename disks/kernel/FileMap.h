#pragma once

// One open file's map as the kernel lists it (FIEMAP), read batch by batch
// into its pieces: the one reader of a file's extents that the measurement,
// the marks of the space maps and the checks before a move share.

#include "kernel/FragmentationFigure.h"

#include <optional>

namespace disks {

// The open file's pieces; nothing when it cannot be mapped. `waitForWriteback`:
// after the file's data in flight has reached the disk (FIEMAP_FLAG_SYNC), as
// a rewrite may still be being written when the call that made it returns.
std::optional<FilePieces> readFilePieces(int fd, bool waitForWriteback = false);

}  // namespace disks
