/*
 * Owns descriptors and does whole reads, writes and file replacements on top of them. The loops
 * retry calls a signal interrupted and report other errors through errno or a Failure. replaceFile
 * works on a second file and touches the target only by the final rename, so each earlier step can
 * still fail harmlessly for readers.
 */
#include "base/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

void UniqueFd::reset(int fd) {
    // Resetting to the number already held must not close it, or the object would keep a closed
    // descriptor.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() {
    // Released first, so the destructor cannot close the same number again, even after a failed
    // close.
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

bool writeAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so the caller would otherwise report a stale one.
        if (wrote == 0) errno = EIO;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

Result<std::string> readAll(int fd, const std::string& what, std::size_t limit) {
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        // With a limit of 5000, the first read asks for 4096 bytes and, if filled, the next for
        // 904.
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failureFromErrno(what);
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

Result<std::string> readWholeFile(const std::string& path, int flags, std::size_t limit) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags));
    if (!fd) return failureFromErrno(path + ": cannot be read");
    return readAll(fd.get(), path + ": cannot be read", limit);
}

Result<void> replaceFile(const std::string& path, std::string temporary, std::string_view text) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return Failure{made.value(), folder + ": cannot be made"};
    UniqueFd fd;
    if (temporary.empty()) {
        // mkostemp fills in the X's in place, so the rename and unlink below use the real name.
        temporary = path + ".XXXXXX";
        fd.reset(::mkostemp(temporary.data(), O_CLOEXEC));
    } else {
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    }
    if (!fd) return failureFromErrno(folder + ": cannot write");
    // mkostemp creates the file 0600 and the umask can narrow open's mode, hence the explicit
    // fchmod.
    bool ok = ::fchmod(fd.get(), 0644) == 0 && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    int cause = ok ? 0 : errno;
    // The descriptor is closed in either case, but an earlier failure keeps its own cause.
    if (!fd.close() && ok) ok = false, cause = errno;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false, cause = errno;
    if (!ok) {
        ::unlink(temporary.c_str());
        return Failure{cause, path + ": cannot write"};
    }
    // The rename itself must reach the disk, or a power cut could bring the
    // old file back. One that cannot be flushed is not told: the new file is
    // in place for every reader, and the kernel writes the folder out itself.
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd) ::fsync(folderFd.get());
    return {};
}

}  // namespace disks
