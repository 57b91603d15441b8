#include "machine/DeviceFacts.h"

#include "base/DevicePaths.h"
#include "base/FileDescriptor.h"
#include "base/Numbers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace fs = std::filesystem;

namespace disks {

namespace {

// Buses whose disks can be unplugged while the machine runs: a disk below any
// of them counts as hot-plugged, whatever its own "removable" flag says (USB
// disks report 0 there).
constexpr std::array kHotplugSubsystems = {"usb", "ieee1394", "firewire", "pcmcia", "mmc", "memstick", "ccw"};

// Buses of paravirtual disks.
constexpr std::array kVirtualSubsystems = {"virtio", "xen", "xen-backend"};

// A device chain deeper than this is a loop in the tree, not a real stack.
constexpr int kMaxDepth = 16;

// The kernel gives an attribute at most a page.
constexpr std::size_t kSysfsAttributeLimit = 4096;

// A sysfs attribute's first line. One that cannot be read is one the kernel
// does not give for this device (a missing file, or one it refuses to read):
// nothing, and the caller's cautious default stands.
std::optional<std::string> readLine(const fs::path& file) {
    const Result<std::string> text = readWholeFile(file.string(), 0, kSysfsAttributeLimit);
    if (!text || text->empty()) return std::nullopt;
    std::string line = text->substr(0, text->find('\n'));
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

std::optional<DeviceNumber> parseDeviceNumber(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return std::nullopt;
    const auto major = parseDigits<unsigned>(std::string_view(text).substr(0, colon));
    const auto minor = parseDigits<unsigned>(std::string_view(text).substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    return DeviceNumber{*major, *minor};
}

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) return std::nullopt;
    return result;
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

fs::path nodeOf(DeviceNumber device, const std::string& sysRoot) {
    return fs::path(sysRoot) / "dev" / "block" / (std::to_string(device.major) + ":" + std::to_string(device.minor));
}

bool isPartition(const fs::path& node) { return present(node / "partition"); }

fs::path wholeDisk(const fs::path& node) { return isPartition(node) ? node.parent_path() : node; }

// The disks at the bottom of a stack: through partitions to their disk, and
// through device mapper and md to the devices listed in "slaves".
void collectLeaves(const fs::path& node, int depth, std::vector<fs::path>& leaves) {
    const fs::path disk = wholeDisk(node);
    std::vector<fs::path> slaves;
    std::error_code error;
    for (fs::directory_iterator it(disk / "slaves", error), end; !error && it != end; it.increment(error)) {
        if (auto slave = resolved(it->path())) slaves.push_back(*slave);
    }
    if (slaves.empty() || depth >= kMaxDepth) {
        if (std::find(leaves.begin(), leaves.end(), disk) == leaves.end()) leaves.push_back(disk);
        return;
    }
    std::sort(slaves.begin(), slaves.end());
    for (const fs::path& slave : slaves) collectLeaves(slave, depth + 1, leaves);
}

std::string linkName(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

// Walks from a disk up through the devices it hangs from, as far as sysfs's
// "devices" folder, asking each for the bus it sits on.
template <std::size_t N>
bool hangsFromSubsystem(const fs::path& disk, const fs::path& devicesRoot, const std::array<const char*, N>& names) {
    const std::string root = devicesRoot.string() + "/";
    for (fs::path at = disk; at.string().rfind(root, 0) == 0; at = at.parent_path()) {
        const std::string subsystem = linkName(at / "subsystem");
        for (const char* name : names) {
            if (subsystem == name) return true;
        }
    }
    return false;
}

// As lsblk judges it: the disk's own "removable" flag, a parent device that the
// kernel knows sits in a removable slot (a Thunderbolt dock's PCI devices), or
// a bus of plug-in devices anywhere above it.
bool isHotplugged(const fs::path& disk, const fs::path& devicesRoot) {
    if (readLine(disk / "removable").value_or("0") == "1") return true;
    const std::string root = devicesRoot.string() + "/";
    for (fs::path at = disk.parent_path(); at.string().rfind(root, 0) == 0; at = at.parent_path()) {
        if (readLine(at / "removable").value_or("") == "removable") return true;
    }
    return hangsFromSubsystem(disk, devicesRoot, kHotplugSubsystems);
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isRamName(const std::string& name) {
    return startsWith(name, "ram") && name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[3]));
}

bool isVirtualDisk(const fs::path& disk, const fs::path& devicesRoot) {
    const std::string name = disk.filename().string();
    if (startsWith(name, "vd") || startsWith(name, "xvd")) return true;
    if (startsWith(linkName(disk / "device" / "driver"), "virtio")) return true;
    return hangsFromSubsystem(disk, devicesRoot, kVirtualSubsystems);
}

std::string devicePathOf(const fs::path& node) { return devicePathOfNode(node.string()); }

std::uint64_t discardGranularityOf(const fs::path& node) {
    auto value = readLine(node / "queue" / "discard_granularity");
    if (!value) value = readLine(wholeDisk(node) / "queue" / "discard_granularity");
    if (!value) return 0;
    return parseDigits<std::uint64_t>(*value).value_or(0);
}

}  // namespace

bool isKnownBlockDevice(DeviceNumber device, const std::string& sysRoot) {
    return device.major != 0 && present(nodeOf(device, sysRoot));
}

std::optional<DeviceFacts> readDeviceFacts(DeviceNumber device, const std::string& sysRoot) {
    if (device.major == 0) return std::nullopt;
    const auto node = resolved(nodeOf(device, sysRoot));
    if (!node) return std::nullopt;
    const fs::path devicesRoot = resolved(fs::path(sysRoot) / "devices").value_or(fs::path(sysRoot) / "devices");

    DeviceFacts facts;
    facts.isBlockDevice = true;
    facts.kernelName = node->filename().string();
    facts.devicePath = devicePathOf(*node);
    facts.discardGranularity = discardGranularityOf(*node);

    std::vector<fs::path> leaves;
    collectLeaves(*node, 0, leaves);
    bool anyHdd = leaves.empty(), anyVirtual = false;
    for (const fs::path& disk : leaves) {
        facts.disks.push_back(devicePathOf(disk));
        const std::string name = disk.filename().string();
        facts.diskNames[facts.disks.back()] = name;
        if (startsWith(name, "loop")) facts.isLoop = true;
        if (startsWith(name, "nbd")) facts.isNbd = true;
        if (startsWith(name, "zram")) facts.isZram = true;
        if (isRamName(name)) facts.isRam = true;
        if (isHotplugged(disk, devicesRoot)) facts.removableOrHotplug = true;
        if (isVirtualDisk(disk, devicesRoot))
            anyVirtual = true;
        else if (readLine(disk / "queue" / "rotational").value_or("1") != "0")
            anyHdd = true;
    }
    // One spinning (or silent) disk anywhere under the filesystem makes it a hard disk.
    facts.medium = anyHdd ? Medium::Hdd : anyVirtual ? Medium::Virtual : Medium::Ssd;
    return facts;
}

std::vector<std::string> btrfsDisks(const std::string& fsid, const std::string& sysRoot,
                                    std::map<std::string, std::string>* names) {
    std::vector<std::string> disks;
    if (fsid.empty() || fsid.find('/') != std::string::npos || fsid[0] == '.') return disks;
    std::vector<fs::path> leaves;
    std::error_code error;
    const fs::path folder = fs::path(sysRoot) / "fs" / "btrfs" / fsid / "devices";
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (auto device = resolved(it->path())) collectLeaves(*device, 0, leaves);
    std::sort(leaves.begin(), leaves.end());
    for (const fs::path& disk : leaves) {
        disks.push_back(devicePathOf(disk));
        if (names) (*names)[disks.back()] = disk.filename().string();
    }
    return disks;
}

std::optional<DeviceNumber> deviceOfSource(const std::string& source, const std::string& sysRoot,
                                           const std::string& devRoot) {
    if (!startsWith(source, "/dev/") || source.size() <= 5) return std::nullopt;
    const std::string rest = source.substr(5);
    struct stat status {};
    if (::stat((fs::path(devRoot) / rest).c_str(), &status) == 0 && S_ISBLK(status.st_mode))
        return DeviceNumber{::major(status.st_rdev), ::minor(status.st_rdev)};

    const fs::path classBlock = fs::path(sysRoot) / "class" / "block";
    if (startsWith(rest, "mapper/")) {
        const std::string wanted = rest.substr(7);
        std::error_code error;
        for (fs::directory_iterator it(classBlock, error), end; !error && it != end; it.increment(error)) {
            if (readLine(it->path() / "dm" / "name") == wanted) {
                if (auto number = readLine(it->path() / "dev")) return parseDeviceNumber(*number);
            }
        }
        return std::nullopt;
    }
    std::string name = rest;
    std::replace(name.begin(), name.end(), '/', '!');
    if (auto number = readLine(classBlock / name / "dev")) return parseDeviceNumber(*number);
    return std::nullopt;
}

}  // namespace disks
