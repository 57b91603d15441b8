/*
 * Reads the last run from a stamp file's modification time, never from its contents.
 */
#include "machine/SystemdFstrim.h"

#include <sys/stat.h>

namespace disks {

std::optional<std::time_t> systemdFstrimLastRun(const std::string& root) {
    // An empty root counts as "/", and "/mnt" as "/mnt/".
    const std::string stamp =
        root + (root.empty() || root.back() != '/' ? "/" : "") + "var/lib/systemd/timers/stamp-fstrim.timer";
    struct stat status {};
    if (::stat(stamp.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return status.st_mtime;
}

}  // namespace disks
