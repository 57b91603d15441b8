#include "state/DamagedFiles.h"
#include "base/FileDescriptor.h"
#include "wire/LineProtocol.h"
#include "state/PrivateFolder.h"
#include "state/State.h"
#include "state/StateFileNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace disks {

namespace {

std::string fileName(const std::string& uuid) { return damagedFilesName(uuid); }

}  // namespace

bool keepDamagedFiles(const std::string& stateDir, const std::string& uuid, const std::vector<std::string>& paths,
                      std::string& error) {
    if (!isSafeUuid(uuid)) {
        error = "no usable UUID to keep the damaged files by";
        return false;
    }
    if (paths.empty()) {
        ::unlink((privateFolderPath(stateDir) + "/" + fileName(uuid)).c_str());
        return true;
    }
    const UniqueFd folder = openPrivateFolder(stateDir, error);
    if (!folder) return false;
    std::string text;
    for (const std::string& path : paths) text += escapeTarget(path) + "\n";
    const std::string temporary = "." + fileName(uuid) + ".new";
    UniqueFd fd = openPrivateFile(folder.get(), temporary, O_WRONLY | O_CREAT | O_TRUNC, error);
    bool ok = fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd.get()) == 0;
    fd.reset();
    if (ok && ::renameat(folder.get(), temporary.c_str(), folder.get(), fileName(uuid).c_str()) != 0) ok = false;
    if (!ok && error.empty()) error = "the private state folder: cannot write: " + std::string(std::strerror(errno));
    if (!ok) ::unlinkat(folder.get(), temporary.c_str(), 0);
    return ok;
}

std::vector<std::string> readDamagedFiles(const std::string& stateDir, const std::string& uuid) {
    std::vector<std::string> paths;
    if (!isSafeUuid(uuid)) return paths;
    const std::string path = privateFolderPath(stateDir) + "/" + fileName(uuid);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return paths;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) paths.push_back(unescapeTarget(text.substr(start, end - start)));
    return paths;
}

}  // namespace disks
