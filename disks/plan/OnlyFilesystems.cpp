/*
 * Narrows a finished plan to the filesystems asked for, and translates between UUIDs and devices
 * through udev's links. keepOnly first settles which filesystem each UUID means, by the facts read
 * from it or else by its device, and gives up at the first one that is unknown or gated. Only then
 * does it filter the steps. It compares pointers, so `steps` must have been planned from this very
 * `filesystems` vector. The two link functions answer "" for whatever they cannot resolve.
 */
#include "plan/OnlyFilesystems.h"

#include "model/FilesystemUuid.h"
#include "wire/LineProtocol.h"
#include "plan/Planner.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace disks {

namespace {

// Only the filesystem's side is made canonical here, so `uuid` must come in that form already.
// When two filesystems share a UUID, the first in the list is taken.
const Filesystem* withUuid(const std::vector<Filesystem>& filesystems, const std::string& uuid) {
    for (const Filesystem& filesystem : filesystems)
        if (!filesystem.facts.uuid.empty() && canonicalUuid(filesystem.facts.uuid) == uuid) return &filesystem;
    return nullptr;
}

const Filesystem* withDevice(const std::vector<Filesystem>& filesystems, const std::string& device) {
    // "" is how the lookup says that no device has the UUID.
    if (device.empty()) return nullptr;
    for (const Filesystem& filesystem : filesystems)
        if (namesFilesystem(device, filesystem)) return &filesystem;
    return nullptr;
}

}  // namespace

std::optional<std::vector<PlannedStep>> keepOnly(const std::vector<PlannedStep>& steps,
                                                 const std::vector<Filesystem>& filesystems, const Config& config,
                                                 const std::vector<std::string>& uuids,
                                                 const std::function<std::string(const std::string&)>& deviceWithUuid,
                                                 std::string& error) {
    std::vector<const Filesystem*> chosen;
    for (const std::string& uuid : uuids) {
        const Filesystem* filesystem = withUuid(filesystems, uuid);
        // A filesystem whose facts were left unread has no UUID to match, so its device is tried
        // second. This mostly serves the refusal below, which can then name the filesystem and its
        // gate.
        if (!filesystem && deviceWithUuid) filesystem = withDevice(filesystems, deviceWithUuid(uuid));
        const std::string named = "--only UUID=" + oneLine(uuid) + ": ";
        if (!filesystem) {
            error = named + "no filesystem that the disk tools maintain on this machine has this UUID";
            return std::nullopt;
        }
        // The same gates as the plan's, so that --only never lets the engine at
        // a filesystem the whole run leaves alone.
        if (const auto reason = gateReason(*filesystem, config)) {
            error = named + escapeTarget(targetOf(*filesystem)) + " is not maintained (" + oneLine(*reason) + ")";
            return std::nullopt;
        }
        chosen.push_back(filesystem);
    }
    // A disk's health is planned once in a run, with the first filesystem on
    // it: the chosen filesystems keep the health of the disks under them
    // whichever filesystem it came with.
    std::vector<std::string> disks;
    for (const Filesystem* filesystem : chosen)
        disks.insert(disks.end(), filesystem->device.disks.begin(), filesystem->device.disks.end());
    // A health step carries the disk's path as its target. With two filesystems on /dev/sda, the
    // step points to the first; when only the second is chosen, the pointer does not match but the
    // target does.
    auto underChosen = [&disks](const PlannedStep& step) {
        return step.kind == StepKind::DiskHealth && std::find(disks.begin(), disks.end(), step.target) != disks.end();
    };
    std::vector<PlannedStep> kept;
    for (const PlannedStep& step : steps)
        if (std::find(chosen.begin(), chosen.end(), step.filesystem) != chosen.end() || underChosen(step))
            kept.push_back(step);
    return kept;
}

std::string deviceOfUuidLink(const std::string& uuid, const std::string& devRoot) {
    // The text is about to become part of a path, so anything that is not a UUID stops here.
    if (!isFilesystemUuid(uuid)) return {};
    // Given a null buffer, realpath allocates the result, which is freed below. A missing link
    // gives null and so "", and free accepts null.
    char* resolved = ::realpath((devRoot + "/disk/by-uuid/" + uuid).c_str(), nullptr);
    const std::string device = resolved ? resolved : "";
    std::free(resolved);
    return device;
}

std::string uuidOfDeviceLink(const std::string& device, const std::string& devRoot) {
    struct stat wanted {};
    // Device numbers are compared and not names, so a device given by an alias still matches the
    // link that leads to the same block device.
    if (device.empty() || ::stat(device.c_str(), &wanted) != 0 || !S_ISBLK(wanted.st_mode)) return {};
    std::error_code error;
    // The error_code forms do not throw: a missing folder or a failed step ends the loop, and the
    // answer is "".
    for (std::filesystem::directory_iterator it(devRoot + "/disk/by-uuid", error), end; !error && it != end;
         it.increment(error)) {
        struct stat target {};
        const std::string name = it->path().filename().string();
        if (::stat(it->path().c_str(), &target) == 0 && S_ISBLK(target.st_mode) && target.st_rdev == wanted.st_rdev &&
            isFilesystemUuid(name))
            return name;
    }
    return {};
}

}  // namespace disks
