#include "machine/MemoryEvents.h"

#include "base/FileDescriptor.h"
#include "base/Numbers.h"

#include <sstream>
#include <sys/stat.h>

namespace disks {

namespace {

bool isFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<std::uint64_t> readOomKills(const std::string& eventsFile) {
    // A count that cannot be read is none: a step is then never taken as
    // having met the memory bound, and a tool the kernel ended still tells
    // of its end by its own exit.
    const Result<std::string> text = readWholeFile(eventsFile);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string key, value;
    while (in >> key >> value)
        if (key == "oom_kill") return parseDigits<std::uint64_t>(value);
    return std::nullopt;
}

std::string memoryEventsFile(const std::string& procCgroup, const std::string& cgroupRoot) {
    std::istringstream lines(procCgroup);
    std::string line, unified, v1Memory;
    // "ID:CONTROLLERS:PATH"; the unified hierarchy's line is "0::PATH".
    while (std::getline(lines, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) unified = path;
        std::istringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ','))
            if (name == "memory") v1Memory = path;
    }
    const std::string unifiedRoot = isFile(cgroupRoot + "/cgroup.controllers") ? cgroupRoot : cgroupRoot + "/unified";
    if (!unified.empty() && isFile(unifiedRoot + unified + "/memory.events"))
        return unifiedRoot + unified + "/memory.events";
    if (!v1Memory.empty() && isFile(cgroupRoot + "/memory" + v1Memory + "/memory.oom_control"))
        return cgroupRoot + "/memory" + v1Memory + "/memory.oom_control";
    return {};
}

std::optional<std::uint64_t> ownOomKills() {
    // The engine stays in the cgroup it was started in. A kernel that gives
    // no cgroup of the process has no memory bound to read.
    static const std::string file = memoryEventsFile(readWholeFile("/proc/self/cgroup").valueOr({}));
    if (file.empty()) return std::nullopt;
    return readOomKills(file);
}

}  // namespace disks
