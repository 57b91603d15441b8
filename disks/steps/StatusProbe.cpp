/*
 * Fills a Filesystem's facts from udev's link folders, the mounted filesystem's own counts and
 * sysfs. The device number is matched to links for the UUID and label; a mounted filesystem then
 * adds space figures, and its type decides where the error count or the reflink fact comes from.
 * For btrfs the fsid has to be read before the error counters, since it names their sysfs folder.
 */
#include "steps/StatusProbe.h"

#include "steps/Probes.h"
#include "kernel/TextScan.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace disks {

namespace {

// udev writes a blank in a link's name as "\x20".
std::string udevDecoded(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The length test keeps both hex digits inside the name, and the isxdigit tests keep stoi
        // from throwing. In "My\x20Disk" the match at index 2 adds byte 0x20, and i moves on by 3
        // plus the loop's own step, to the "D". An incomplete escape is copied as it stands.
        if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
            continue;
        }
        out += name[i];
    }
    return out;
}

// The name of the link in `folder` that leads to the device numbered `rdev`.
std::string linkNameFor(const std::string& folder, dev_t rdev) {
    std::error_code error;
    // The error_code forms do not throw: a missing folder gives an empty name.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat target {};
        // stat follows the link, so st_rdev is the number of the device it leads to, whatever path
        // names it.
        if (::stat(it->path().c_str(), &target) == 0 && S_ISBLK(target.st_mode) && target.st_rdev == rdev)
            return udevDecoded(it->path().filename().string());
    }
    return {};
}

std::optional<std::uint64_t> readNumber(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::string text;
    std::getline(file, text);
    return parseNumber(text);
}

// The sum of the counters of every device of a btrfs, as "btrfs device stats" gives them.
std::optional<std::uint64_t> btrfsErrorStats(const std::string& sysRoot, const std::string& fsid) {
    if (fsid.empty()) return std::nullopt;
    std::error_code error;
    std::uint64_t sum = 0;
    bool any = false;
    const std::string devices = sysRoot + "/fs/btrfs/" + fsid + "/devinfo";
    for (std::filesystem::directory_iterator it(devices, error), end; !error && it != end; it.increment(error)) {
        std::ifstream file(it->path() / "error_stats");
        // A counter file that cannot be opened voids the whole sum, as a partial one would look
        // like fewer errors.
        if (!file) return std::nullopt;
        for (std::string line; std::getline(file, line);) {
            const std::size_t blank = line.find(' ');
            if (blank == std::string::npos) continue;
            if (auto value = parseNumber(line.substr(blank + 1))) sum += *value, any = true;
        }
    }
    // Tells "no counter was read" from a true sum of 0.
    if (!any) return std::nullopt;
    return sum;
}

}  // namespace

void probeForStatus(Filesystem& filesystem, const StatusProbeRoots& roots) {
    FilesystemFacts& facts = filesystem.facts;
    struct stat device {};
    if (!filesystem.device.devicePath.empty() && ::stat(filesystem.device.devicePath.c_str(), &device) == 0 &&
        S_ISBLK(device.st_mode)) {
        // A UUID already known is kept, while the label is replaced even by an empty one.
        if (facts.uuid.empty()) facts.uuid = linkNameFor(roots.dev + "/disk/by-uuid", device.st_rdev);
        facts.label = linkNameFor(roots.dev + "/disk/by-label", device.st_rdev);
    }
    const std::string& type = filesystem.fsType;
    if (!filesystem.mount) return;
    // The kernel tells any user a mounted btrfs's id at once; it is the key of its state.
    if (type == "btrfs")
        if (auto fsid = probeBtrfsFsid(filesystem.mount->target)) facts.btrfsFsid = facts.uuid = *fsid;
    struct statvfs space {};
    if (::statvfs(filesystem.mount->target.c_str(), &space) == 0) {
        // Free space counts f_bavail, used space f_bfree: with 1000 blocks, 300 free and 250
        // available, 250 are free and 700 used, and the 50 held back are in neither.
        facts.freeBytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        facts.totalBytes = static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize;
        facts.usedBytes = static_cast<std::uint64_t>(space.f_blocks - space.f_bfree) * space.f_frsize;
    }
    if ((type == "ext2" || type == "ext3" || type == "ext4") && !filesystem.device.kernelName.empty())
        facts.recordedErrors = readNumber(roots.sys + "/fs/ext4/" + filesystem.device.kernelName + "/errors_count");
    else if (type == "btrfs")
        facts.recordedErrors = btrfsErrorStats(roots.sys, facts.btrfsFsid);
    else if (type == "xfs")
        facts.xfsReflink = kernelXfsReflink(filesystem.mount->target);  // as the plan reads it
}

}  // namespace disks
