#include "state/PrivateFolder.h"

#include "state/StateFileNames.h"

#include <cerrno>
#include <cstring>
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
    return (info.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
}

}  // namespace

std::string privateFolderPath(const std::string& stateDir) { return stateDir + "/" + std::string(kPrivateFolderName); }

UniqueFd openPrivateFolder(const std::string& stateDir, std::string& error) {
    std::error_code made;
    std::filesystem::create_directories(stateDir, made);
    if (made) {
        error = stateDir + ": cannot be made: " + made.message();
        return {};
    }
    const std::string path = privateFolderPath(stateDir);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return {};
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !mend(fd.get(), 0700, info)) {
        error = "cannot open " + path + " as a folder only root may open: " + std::strerror(errno);
        return {};
    }
    return fd;
}

UniqueFd openPrivateFile(int folder, const std::string& name, int flags, std::string& error) {
    UniqueFd fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (!fd) {
        error = "cannot open " + name + " in the private state folder: " + std::strerror(errno);
        return {};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !mend(fd.get(), 0600, info)) {
        error = name + " in the private state folder is not a regular file root alone may open";
        return {};
    }
    // Opened without waiting; reads and writes of it may wait as any file's.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace disks
