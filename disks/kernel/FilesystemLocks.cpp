#include "kernel/FilesystemLocks.h"

#include "state/PrivateFolder.h"
#include "state/State.h"
#include "state/StateFileNames.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace disks {

std::string FilesystemLocks::lockFileName(const std::string& key) {
    if (isSafeUuid(key)) return filesystemLockName(key);
    // A device path: its bytes in hex, so that no name can lead out of the folder.
    static const char digits[] = "0123456789abcdef";
    std::string name = "dev-";
    for (unsigned char c : key) {
        name += digits[c >> 4];
        name += digits[c & 15];
    }
    return name + ".lock";
}

Result<LockResult> FilesystemLocks::take(const std::string& key) {
    if (held_.count(key)) return LockResult::Taken;
    // Only root may open a lock: flock needs no more than a read handle, so a
    // lock any user could open is one any user could hold.
    const Result<UniqueFd> folder = openPrivateFolder(folder_);
    if (!folder) return folder.failure();
    const std::string name = lockFileName(key);
    Result<UniqueFd> fd = openPrivateFile(folder->get(), name, O_RDWR | O_CREAT);
    if (!fd) return fd.failure();
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return LockResult::Busy;
        return failureFromErrno("cannot lock " + privateFolderPath(folder_) + "/" + name);
    }
    held_[key] = std::move(*fd);
    return LockResult::Taken;
}

}  // namespace disks
