/*
 * Maps a sysfs folder to a /dev path by trying three sources in turn, and a device number to such
 * a folder by resolving a link. Every path returned is built by underDev. Each failure, from an
 * unreadable file to a refused name, ends as an empty string.
 */
#include "base/DevicePaths.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/sysmacros.h>

namespace disks {

namespace {

std::string firstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

std::string underDev(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) return {};
    return "/dev/" + name;
}

}  // namespace

std::string devicePathOfNode(const std::string& node) {
    if (const std::string dmName = firstLine(node + "/dm/name"); !dmName.empty()) {
        // A slash ends the search with no path; there is no falling back to DEVNAME.
        if (dmName.find('/') != std::string::npos) return {};
        return underDev("mapper/" + dmName);
    }
    std::ifstream uevent(node + "/uevent");
    // "DEVNAME=" is 8 characters, so "DEVNAME=sda1" gives /dev/sda1, while an empty value is
    // passed over.
    for (std::string line; std::getline(uevent, line);)
        if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8) return underDev(line.substr(8));
    std::string name = node.substr(node.find_last_of('/') + 1);
    std::replace(name.begin(), name.end(), '!', '/');
    return underDev(name);
}

std::string blockDevicePath(dev_t number, const std::string& sysRoot) {
    // The kernel's link by number leads to the device's own folder, whose name is the kernel's.
    const std::string link =
        sysRoot + "/dev/block/" + std::to_string(major(number)) + ":" + std::to_string(minor(number));
    // Unresolved, the folder-name fallback would see "8:1" and give /dev/8:1.
    char* node = ::realpath(link.c_str(), nullptr);
    if (!node) return {};
    const std::string path = devicePathOfNode(node);
    std::free(node);
    return path;
}

}  // namespace disks
