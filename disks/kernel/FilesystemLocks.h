#pragma once

// One engine at a time per filesystem: an flock on "fs-<uuid>.lock" in the
// state folder's private part (0600 in a 0700 folder), held until the engine ends. A second engine finds it taken and
// leaves that filesystem alone rather than waiting.

#include "base/FileDescriptor.h"
#include "base/Result.h"

#include <map>
#include <string>

namespace disks {

enum class LockResult { Taken, Busy };

class FilesystemLocks {
public:
    explicit FilesystemLocks(std::string folder) : folder_(std::move(folder)) {}
    FilesystemLocks(const FilesystemLocks&) = delete;
    FilesystemLocks& operator=(const FilesystemLocks&) = delete;

    // Takes the lock of `key` (a UUID, or the device path when there is none),
    // or says it is already held by this engine, or by another; a failure
    // says why it could not be tried.
    Result<LockResult> take(const std::string& key);
    bool holds(const std::string& key) const { return held_.count(key) != 0; }

    static std::string lockFileName(const std::string& key);

private:
    std::string folder_;
    std::map<std::string, UniqueFd> held_;  // closing a lock's file lets it go
};

}  // namespace disks
