#pragma once

// The names of the files in the state folder, all in one place: a
// filesystem's by its UUID ("fs-<uuid>.state", its lock, its damaged files,
// its resume positions, its space maps), a disk's by its kernel name. Each
// takes a UUID or name its caller has checked (isSafeUuid): none can lead out
// of the folder. A name that begins with a dot is a write in hand, renamed
// over the real one when whole.

#include <optional>
#include <string>
#include <string_view>

namespace disks {

inline constexpr std::string_view kFilesystemFilePrefix = "fs-";
inline constexpr std::string_view kStateFileSuffix = ".state";

// The folder in the state folder that root alone may open.
inline constexpr std::string_view kPrivateFolderName = "private";

inline std::string filesystemFileName(const std::string& uuid, std::string_view suffix) {
    return std::string(kFilesystemFilePrefix).append(uuid).append(suffix);
}

// "fs-<uuid>.state", any user's to read, and the write in hand beside it.
inline std::string stateFileName(const std::string& uuid) { return filesystemFileName(uuid, kStateFileSuffix); }
inline std::string stateTemporaryName(const std::string& uuid) { return "." + stateFileName(uuid) + ".new"; }

// The UUID a state file's name was made of; nothing for any other name.
inline std::optional<std::string> uuidOfStateFile(std::string_view name) {
    const std::size_t around = kFilesystemFilePrefix.size() + kStateFileSuffix.size();
    if (name.size() <= around || !name.starts_with(kFilesystemFilePrefix) || !name.ends_with(kStateFileSuffix))
        return std::nullopt;
    return std::string(name.substr(kFilesystemFilePrefix.size(), name.size() - around));
}

// In the private folder: where a defragmentation or measurement goes on,
// "fs-<uuid>.resume-<key>", and the write in hand.
inline std::string resumeFilePrefix(const std::string& uuid) { return filesystemFileName(uuid, ".resume-"); }
inline std::string resumeFileName(const std::string& uuid, const std::string& key) {
    return resumeFilePrefix(uuid) + key;
}
inline std::string resumeTemporaryName(const std::string& uuid) {
    return "." + filesystemFileName(uuid, ".resume.new");
}

// In the private folder: the files a scrub found damaged, for root's status.
inline std::string damagedFilesName(const std::string& uuid) { return filesystemFileName(uuid, ".damaged"); }

// The lock that lets one engine at a time work on a filesystem.
inline std::string filesystemLockName(const std::string& uuid) { return filesystemFileName(uuid, ".lock"); }

// The space map a run left, and the one from before its optimisation.
inline std::string spaceMapFileName(const std::string& uuid, bool before) {
    return "map-" + uuid + (before ? "-before" : "") + ".json";
}

// A disk's own health record, by its kernel name: "disk-sda.health".
inline std::string diskHealthFileName(const std::string& kernelName) { return "disk-" + kernelName + ".health"; }

}  // namespace disks
