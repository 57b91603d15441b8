/*
 * Collects the kernel messages logged after a KernelLog was constructed and picks out the btrfs
 * scrub errors of one device. newMessages() drains the log without waiting, each call going on
 * where the last one stopped, and readScrubDamage() turns the texts into damaged blocks and their
 * paths. If the log cannot be opened or positioned, the list is empty, just as when nothing was
 * logged.
 */
#include "kernel/KernelLog.h"

#include "kernel/TextScan.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace disks {

KernelLog::KernelLog() : fd_(::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ && ::lseek(fd_.get(), 0, SEEK_END) < 0) fd_.reset();
}

std::vector<std::string> KernelLog::newMessages() {
    std::vector<std::string> messages;
    if (!fd_) return messages;
    char record[8192];
    for (;;) {
        const ssize_t got = ::read(fd_.get(), record, sizeof record);
        if (got < 0 && errno == EPIPE) continue;  // overwritten before it was read: go on with the next
        if (got < 0 && errno == EINTR) continue;
        // Each read returns one record; with none left the non-blocking read fails with EAGAIN and
        // the loop ends.
        if (got <= 0) break;
        // "<prefix>;<message>\n", then continuation lines " KEY=value" that are not wanted here.
        std::string text(record, static_cast<std::size_t>(got));
        const std::size_t semicolon = text.find(';');
        if (semicolon == std::string::npos) continue;
        text = text.substr(semicolon + 1);
        const std::size_t newline = text.find('\n');
        if (newline != std::string::npos) text.resize(newline);
        messages.push_back(text);
    }
    return messages;
}

ScrubDamage readScrubDamage(const std::vector<std::string>& messages, const std::string& kernelName,
                            const std::string& devicePath) {
    ScrubDamage damage;
    const std::string device = "(device " + kernelName + ")";
    const std::string onDevice = " on dev " + devicePath;
    std::map<std::uint64_t, std::string> pathOf;
    for (const std::string& message : messages) {
        if (message.rfind("BTRFS ", 0) != 0) continue;
        // An empty devicePath would leave " on dev " to match any device, so empty names are not
        // searched for.
        const bool ours = (!kernelName.empty() && message.find(device) != std::string::npos) ||
                          (!devicePath.empty() && message.find(onDevice) != std::string::npos);
        const auto logical = numberAfter(message, "error at logical ");
        if (!ours || !logical) continue;
        if (message.find("unable to fixup") != std::string::npos) damage.blocks.insert(*logical);
        const std::size_t path = message.rfind("(path: ");
        if (path != std::string::npos && message.back() == ')')
            pathOf[*logical] = message.substr(path + 7, message.size() - path - 8);
    }
    // The path and the failed repair may come in separate messages, in either order, so they are
    // joined by logical address at the end; the path of a block without a failed repair is
    // dropped.
    for (const auto& [logical, path] : pathOf)
        if (damage.blocks.count(logical)) damage.paths.insert(path);
    return damage;
}

}  // namespace disks
