#pragma once

// When systemd's own fstrim timer last ran: a trim within trim-days of it
// would only repeat its work.

#include <ctime>
#include <optional>
#include <string>

namespace disks {

// From the stamp a persistent timer leaves (var/lib/systemd/timers/stamp-fstrim.timer
// under `root`); nothing when the timer never ran here.
std::optional<std::time_t> systemdFstrimLastRun(const std::string& root = "/");

}  // namespace disks
