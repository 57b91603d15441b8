/*
 * Takes one exclusive flock per key on a file in the state folder, without waiting for another
 * holder; the open descriptor in held_ is the lock, kept until the destructor closes it.
 */
#include "EngineLock.h"

#include "State.h"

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
    // Unsigned, so that a byte from 0x80 up cannot become a negative index; "/" is 0x2f and gives
    // "2f".
    for (unsigned char c : key) {
        name += digits[c >> 4];
        name += digits[c & 15];
    }
    return name + ".lock";
}

LockResult FilesystemLocks::take(const std::string& key, std::string& error) {
    // A second open of the same file would conflict with our own flock and come back as Busy.
    if (held_.count(key)) return LockResult::Taken;
    if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make the state folder " + folder_ + ": " + std::strerror(errno);
        return LockResult::Failed;
    }
    const std::string path = folder_ + "/" + lockFileName(key);
    // O_CLOEXEC keeps the lock from living on in a program started meanwhile.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot open the lock " + path + ": " + std::strerror(errno);
        return LockResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may change errno.
        const int reason = errno;
        ::close(fd);
        if (reason == EWOULDBLOCK) return LockResult::Busy;
        error = "cannot lock " + path + ": " + std::strerror(reason);
        return LockResult::Failed;
    }
    held_[key] = fd;
    return LockResult::Taken;
}

}  // namespace disks
