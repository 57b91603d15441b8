/*
 * Opens the private folder and the files in it, mending owner and rights on the way. Checks and
 * changes go through the open descriptor and not the path, so they apply to the very object the
 * caller gets. The folder is opened first, and its descriptor is then passed to openPrivateFile,
 * which looks the name up relative to it.
 */
#include "state/PrivateFolder.h"

#include "state/StateFileNames.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

namespace {

// Owner the engine's own and no rights for group or others.
bool mend(int fd, mode_t mode, const struct stat& info) {
    if ((info.st_uid != ::geteuid() || info.st_gid != ::getegid()) && ::fchown(fd, ::geteuid(), ::getegid()) != 0)
        return false;
    // The mask takes in the setuid, setgid and sticky bits, so a folder found as 0755 or 01700 is
    // set back to 0700.
    return (info.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

}  // namespace

std::string privateFolderPath(const std::string& stateDir) { return stateDir + "/" + std::string(kPrivateFolderName); }

Result<UniqueFd> openPrivateFolder(const std::string& stateDir) {
    std::error_code made;
    std::filesystem::create_directories(stateDir, made);
    if (made) return Failure{made.value(), stateDir + ": cannot be made"};
    const std::string path = privateFolderPath(stateDir);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failureFromErrno("cannot make " + path);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !mend(fd.get(), 0700, info))
        return failureFromErrno("cannot open " + path + " as a folder only root may open");
    return fd;
}

Result<UniqueFd> openPrivateFile(int folder, const std::string& name, int flags) {
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name; one that does open is then
    // refused by S_ISREG.
    UniqueFd fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (!fd) return failureFromErrno("cannot open " + name + " in the private state folder");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !mend(fd.get(), 0600, info))
        return Failure{0, name + " in the private state folder is not a regular file root alone may open"};
    // Opened without waiting; reads and writes of it may wait as any file's.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace disks
