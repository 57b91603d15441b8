/*
 * Keeps a list of paths per filesystem, one escaped path a line, and reads it back. A new list
 * goes to a temporary file and takes the old one's name only after a flush to disk, so a failed
 * write leaves the old list as it was. A UUID that isSafeUuid rejects is never made into a file
 * name.
 */
#include "state/DamagedFiles.h"
#include "base/FileDescriptor.h"
#include "wire/LineProtocol.h"
#include "state/PrivateFolder.h"
#include "state/State.h"
#include "state/StateFileNames.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace disks {

namespace {

std::string fileName(const std::string& uuid) { return damagedFilesName(uuid); }

}  // namespace

Result<void> keepDamagedFiles(const std::string& stateDir, const std::string& uuid,
                              const std::vector<std::string>& paths) {
    if (!isSafeUuid(uuid)) return Failure{0, "no usable UUID to keep the damaged files by"};
    const std::string kept = privateFolderPath(stateDir) + "/" + fileName(uuid);
    // Removing needs no private folder, so none is made here, and a list that was never there
    // counts as removed.
    if (paths.empty()) {
        if (::unlink(kept.c_str()) != 0 && errno != ENOENT) return failureFromErrno(kept + ": cannot be removed");
        return {};
    }
    const Result<UniqueFd> folder = openPrivateFolder(stateDir);
    if (!folder) return folder.failure();
    std::string text;
    for (const std::string& path : paths) text += escapeTarget(path) + "\n";
    const std::string temporary = "." + fileName(uuid) + ".new";
    Result<UniqueFd> fd = openPrivateFile(folder->get(), temporary, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return fd.failure();
    bool ok = writeAll(fd->get(), text) && ::fsync(fd->get()) == 0;
    // The error number is taken at once, since close and unlinkat may overwrite errno. Close can
    // itself report a failed write, so its result counts too.
    int cause = ok ? 0 : errno;
    if (!fd->close() && ok) ok = false, cause = errno;
    if (ok && ::renameat(folder->get(), temporary.c_str(), folder->get(), fileName(uuid).c_str()) != 0)
        ok = false, cause = errno;
    if (!ok) {
        ::unlinkat(folder->get(), temporary.c_str(), 0);
        return Failure{cause, "the private state folder: cannot write"};
    }
    return {};
}

Result<std::vector<std::string>> readDamagedFiles(const std::string& stateDir, const std::string& uuid) {
    std::vector<std::string> paths;
    if (!isSafeUuid(uuid)) return paths;
    const std::string path = privateFolderPath(stateDir) + "/" + fileName(uuid);
    const Result<std::string> read = readWholeFile(path, O_NOFOLLOW);
    if (!read) {
        if (read.error() == ENOENT) return paths;  // no check found damaged files
        return read.failure();
    }
    const std::string& text = *read;
    std::size_t start = 0;
    // A path counts only once its newline is there: an empty line or an unfinished last one is
    // left out.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) paths.push_back(unescapeTarget(text.substr(start, end - start)));
    return paths;
}

}  // namespace disks
