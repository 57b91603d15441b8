#include "plan/Collect.h"

#include "base/FileDescriptor.h"
#include "plan/Planner.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace disks {

namespace {

// Of all mounts of one filesystem, the one the steps act on: the mount of its
// root, then a writable one, then the one closest to its root, then the first.
std::vector<const MountEntry*> rankMounts(std::vector<const MountEntry*> mounts) {
    std::stable_sort(mounts.begin(), mounts.end(), [](const MountEntry* a, const MountEntry* b) {
        return std::make_tuple(a->fsRoot != "/", a->readOnly, a->fsRoot.size()) <
               std::make_tuple(b->fsRoot != "/", b->readOnly, b->fsRoot.size());
    });
    return mounts;
}

Filesystem fromMounts(const std::vector<const MountEntry*>& mounts, const MachineView& machine, DeviceNumber& number) {
    Filesystem filesystem;
    filesystem.mount = *mounts.front();
    for (const MountEntry* mount : mounts) filesystem.mountTargets.push_back(mount->target);
    filesystem.fsType = mounts.front()->fsType;
    // btrfs shows an anonymous device number in the mount table: then the
    // mount's source names the block device.
    number = {mounts.front()->major, mounts.front()->minor};
    if (!isKnownBlockDevice(number, machine.sysRoot)) {
        number = {};
        for (const MountEntry* mount : mounts) {
            if (auto found = deviceOfSource(mount->source, machine.sysRoot, machine.devRoot)) {
                number = *found;
                break;
            }
        }
    }
    if (auto facts = readDeviceFacts(number, machine.sysRoot)) filesystem.device = *facts;
    return filesystem;
}

}  // namespace

UnmountedDevice inspectDevice(const std::string& path) {
    UnmountedDevice device;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) return device;
    device.isBlockDevice = true;
    device.number = {::major(status.st_rdev), ::minor(status.st_rdev)};
    // O_EXCL on a block device fails while it is mounted or held by another
    // exclusive opener (an fsck, a device mapper table, md).
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
    device.exclusiveOpenOk = fd.valid();
    if (!fd) fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (const auto ids = readSuperblockIds(fd.get())) {
        device.fsType = ids->type;
        device.uuid = ids->uuid;
    }
    return device;
}

std::vector<Filesystem> collectFilesystems(const std::vector<MountEntry>& mounts, const Config& config,
                                           const FactsProbe& probe, const MachineView& machine) {
    // One filesystem per superblock: the mount table's device number is the
    // superblock's, shared by its bind mounts and btrfs subvolumes.
    std::vector<std::pair<unsigned, unsigned>> order;
    std::map<std::pair<unsigned, unsigned>, std::vector<const MountEntry*>> groups;
    unsigned unnumbered = 0;
    for (const MountEntry& mount : mounts) {
        std::pair<unsigned, unsigned> key{mount.major, mount.minor};
        if (mount.major == 0 && mount.minor == 0) key = {0, ~0u - unnumbered++};
        if (!groups.count(key)) order.push_back(key);
        groups[key].push_back(&mount);
    }
    std::vector<Filesystem> filesystems;
    std::vector<DeviceNumber> numbers;  // of each filesystem's block device; 0:0 for none
    for (const auto& key : order) {
        DeviceNumber number;
        filesystems.push_back(fromMounts(rankMounts(groups[key]), machine, number));
        numbers.push_back(filesystems.back().device.isBlockDevice ? number : DeviceNumber{});
    }

    // Each name of each mounted filesystem, to find an include line's filesystem
    // by a lookup (the first filesystem of the table that has the name).
    std::unordered_map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < filesystems.size(); ++i)
        for (const std::string& name : namesOf(filesystems[i])) byName.emplace(name, i);

    // An include names a filesystem by its mount point, its device or its
    // UUID; include-removable does the same and lifts the removable gate too.
    std::vector<std::pair<std::string, bool>> includes;
    for (const std::string& path : config.include) includes.emplace_back(path, false);
    for (const std::string& path : config.includeRemovable) includes.emplace_back(path, true);
    for (const auto& [named, removable] : includes) {
        std::string path = named;
        if (path.rfind("UUID=", 0) == 0 && machine.findUuid) {
            const std::string device = machine.findUuid(path.substr(5));
            if (!device.empty()) path = device;
        }
        auto include = [removable = removable](Filesystem& filesystem) {
            filesystem.includedByConfig = true;
            filesystem.includedRemovable = filesystem.includedRemovable || removable;
        };
        const auto found = byName.find(configName(path));
        if (found != byName.end()) {
            include(filesystems[found->second]);
            continue;
        }
        const UnmountedDevice device = machine.inspect(path);
        // A device path other than the one the mount table shows (a link in
        // /dev/disk, say) still names the same filesystem.
        const auto same = std::find(numbers.begin(), numbers.end(), device.number);
        if (device.isBlockDevice && device.number.major != 0 && same != numbers.end()) {
            include(filesystems[static_cast<std::size_t>(same - numbers.begin())]);
            continue;
        }
        Filesystem filesystem;
        include(filesystem);
        filesystem.fsType = device.fsType;
        filesystem.unmountedExclusiveOpenOk = device.exclusiveOpenOk;
        filesystem.facts.uuid = device.uuid;
        if (device.isBlockDevice) {
            if (auto facts = readDeviceFacts(device.number, machine.sysRoot)) filesystem.device = *facts;
            filesystem.device.isBlockDevice = true;
        }
        filesystem.device.devicePath = path;
        for (const std::string& name : namesOf(filesystem)) byName.emplace(name, filesystems.size());
        filesystems.push_back(std::move(filesystem));
        numbers.push_back(device.isBlockDevice ? device.number : DeviceNumber{});
    }

    const ConfigPaths paths(config);
    for (Filesystem& filesystem : filesystems) {
        if (gateReason(filesystem, config, paths) || !probe) continue;
        const std::string blkidUuid = filesystem.facts.uuid;
        probe(filesystem);
        if (filesystem.facts.uuid.empty()) filesystem.facts.uuid = blkidUuid;
    }

    // A btrfs filesystem over several devices may answer by more than one of them.
    std::vector<Filesystem> unique;
    for (Filesystem& filesystem : filesystems) {
        const std::string& fsid = filesystem.facts.btrfsFsid;
        auto same = std::find_if(unique.begin(), unique.end(), [&fsid](const Filesystem& kept) {
            return !fsid.empty() && kept.facts.btrfsFsid == fsid;
        });
        if (same == unique.end()) {
            unique.push_back(std::move(filesystem));
            continue;
        }
        same->includedByConfig = same->includedByConfig || filesystem.includedByConfig;
        same->includedRemovable = same->includedRemovable || filesystem.includedRemovable;
        for (const std::string& target : filesystem.mountTargets) same->mountTargets.push_back(target);
    }
    return unique;
}

}  // namespace disks
