/*
 * Turns a file that a scan reported back into an open read-only descriptor through its kernel
 * handle, and sorts the result into an outcome. The checks run on the descriptor after the open,
 * so they concern the very inode that was opened. A separate probe tries handles on the mount's
 * root.
 */
#include "kernel/FileByHandle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace disks {

namespace {

// Closes the descriptor, so a refused file leaves none open, while info keeps what fstat stored.
OpenedByHandle ended(OpenedByHandle opened, HandleOutcome outcome) {
    opened.fd.reset();
    opened.outcome = outcome;
    return opened;
}

}  // namespace

OpenedByHandle openByHandle(int mount, const ScannedFile& file) {
    OpenedByHandle opened;
    // file_handle ends in an array without a size, so bytes gives it room: a btrfs scan fills 20,
    // an ext4 scan 8.
    struct {
        file_handle header;
        unsigned char bytes[sizeof file.handle.bytes];
    } handle{};
    handle.header.handle_bytes = file.handle.length;
    handle.header.handle_type = file.handle.type;
    std::memcpy(handle.header.f_handle, file.handle.bytes.data(), file.handle.length);
    // With O_NONBLOCK a conflicting lease fails the open with EWOULDBLOCK, told as Busy, instead
    // of waiting for its holder.
    opened.fd.reset(::open_by_handle_at(mount, &handle.header, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened.fd) {
        opened.error = errno;
        opened.outcome = errno == ESTALE || errno == ENOENT ? HandleOutcome::Gone
                         : errno == EWOULDBLOCK             ? HandleOutcome::Busy
                                                            : HandleOutcome::Failed;
        return opened;
    }
    // The kernel refuses a freed inode's handle (ESTALE); the generation is
    // asked again on the file itself all the same, and its name, type and filesystem.
    int generation = 0;
    struct stat root {};
    // A failed call counts like a mismatch: both end as Gone.
    if (::fstat(opened.fd.get(), &opened.info) != 0 || ::fstat(mount, &root) != 0 || !S_ISREG(opened.info.st_mode) ||
        opened.info.st_dev != root.st_dev || static_cast<std::uint64_t>(opened.info.st_ino) != file.inode ||
        opened.info.st_nlink == 0 || ::ioctl(opened.fd.get(), FS_IOC_GETVERSION, &generation) != 0 ||
        static_cast<std::uint32_t>(generation) != file.generation)
        return ended(std::move(opened), HandleOutcome::Gone);
    if (opened.info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return ended(std::move(opened), HandleOutcome::Program);
    int flags = 0;
    // Flags that cannot be read count as locked.
    if (::ioctl(opened.fd.get(), FS_IOC_GETFLAGS, &flags) != 0 || (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
        return ended(std::move(opened), HandleOutcome::Locked);
    opened.outcome = HandleOutcome::Opened;
    return opened;
}

bool rootOpensByHandle(int mount) {
    struct {
        file_handle header;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle{};
    handle.header.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(mount, "", &handle.header, &mountId, AT_EMPTY_PATH) != 0) return false;
    // The temporary closes the descriptor once its validity is known.
    return bool(UniqueFd(::open_by_handle_at(mount, &handle.header, O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

}  // namespace disks
