#include "steps/FilesystemLocks.h"

#include "plan/PrivateFolder.h"
#include "plan/State.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

FilesystemLocks::~FilesystemLocks() {
    for (const auto& [key, fd] : held_) ::close(fd);
}

std::string FilesystemLocks::lockFileName(const std::string& key) {
    if (isSafeUuid(key)) return "fs-" + key + ".lock";
    // A device path: its bytes in hex, so that no name can lead out of the folder.
    static const char digits[] = "0123456789abcdef";
    std::string name = "dev-";
    for (unsigned char c : key) {
        name += digits[c >> 4];
        name += digits[c & 15];
    }
    return name + ".lock";
}

LockResult FilesystemLocks::take(const std::string& key, std::string& error) {
    if (held_.count(key)) return LockResult::Taken;
    // Only root may open a lock: flock needs no more than a read handle, so a
    // lock any user could open is one any user could hold.
    const int folder = openPrivateFolder(folder_, error);
    if (folder < 0) return LockResult::Failed;
    const std::string name = lockFileName(key);
    const int fd = openPrivateFile(folder, name, O_RDWR | O_CREAT, error);
    ::close(folder);
    if (fd < 0) return LockResult::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        if (reason == EWOULDBLOCK) return LockResult::Busy;
        error = "cannot lock " + privateFolderPath(folder_) + "/" + name + ": " + std::strerror(reason);
        return LockResult::Failed;
    }
    held_[key] = fd;
    return LockResult::Taken;
}

}  // namespace disks
