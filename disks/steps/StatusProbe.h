#pragma once

// What `status` reads of a filesystem: only what any user may read and what
// answers at once (udev's links, statvfs, the kernel's counters in sysfs). It
// starts no tool and opens no device, so it can neither hang nor need root.

#include "model/Model.h"

#include <string>

namespace disks {

struct StatusProbeRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
};

void probeForStatus(Filesystem& filesystem, const StatusProbeRoots& roots = {});

}  // namespace disks
