/*
 * Closes owned descriptors and writes whole buffers.
 */
#include "FileDescriptor.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace disks {

void UniqueFd::reset(int fd) {
    // Resetting to the descriptor already held must not close it.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() {
    // Released before the close, so that the destructor cannot close the same number again, even
    // after a failure.
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

bool writeAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A write that takes nothing sets no errno, but callers are promised one.
        if (wrote == 0) errno = EIO;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace disks
