#pragma once

// A file a scan listed, opened by its handle (open_by_handle_at, which needs
// CAP_DAC_READ_SEARCH) on the filesystem's mount, never by a name, and
// checked on that descriptor before anything acts on it: still a regular file
// of the same inode and generation (not freed and used again for another
// file) with a name, no program, not immutable or append-only, and no lease
// (the open does not wait for one: it is refused). A move is decided again on
// the extents read on the descriptor.

#include "base/FileDescriptor.h"
#include "kernel/FileScan.h"

#include <sys/stat.h>

namespace disks {

enum class HandleOutcome {
    Opened,
    Gone,     // no file of that inode and generation any more (freed, or the inode used again)
    Program,  // any execute bit
    Locked,   // immutable or append-only: the admin's choice
    Busy,     // leased: the open would have waited
    Failed,   // the open failed otherwise (errno in `error`)
};

struct OpenedByHandle {
    HandleOutcome outcome = HandleOutcome::Failed;
    int error = 0;
    UniqueFd fd;  // read-only, non-blocking; open only when Opened
    struct stat info {};
};

// `mount`: the filesystem's root, opened (openScanRoot).
OpenedByHandle openByHandle(int mount, const ScannedFile& file);

// Whether files can be opened by handle on the filesystem of `mount` (its
// root, opened) at all: its root folder's own handle opens it. Not where the
// filesystem gives no handles, nor where the call is refused (no
// CAP_DAC_READ_SEARCH, a system call filter).
bool rootOpensByHandle(int mount);

}  // namespace disks
