#pragma once

// The part of the state folder that only root may open: "<state-dir>/private",
// a 0700 folder of 0600 files, for what must not reach the users of the
// machine: the filesystems' locks (a user who could open one could hold it and
// keep every engine off that filesystem) and where a defragmentation goes on
// (a path below a mount point). Whatever is found there is mended on open: a
// folder or file of another owner or with wider rights is made root's own.

#include "base/FileDescriptor.h"
#include "base/Result.h"

#include <string>

namespace disks {

// "<stateDir>/private".
std::string privateFolderPath(const std::string& stateDir);

// A handle on the private folder (O_DIRECTORY, not through a link), made when
// missing, together with the state folder. Any user but root fails with
// EACCES on the folder root made.
Result<UniqueFd> openPrivateFolder(const std::string& stateDir);

// Opens `name` in the private folder (`flags` as for openat, O_NOFOLLOW and
// O_CLOEXEC added; a new file is 0600); a regular file made 0600 and the
// engine's own. A name not there fails with ENOENT.
Result<UniqueFd> openPrivateFile(int folder, const std::string& name, int flags);

}  // namespace disks
