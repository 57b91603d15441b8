/*
 * Probes whether a device is free.
 */
#include "run/RunMachine.h"

#include "base/FileDescriptor.h"

#include <fcntl.h>

namespace disks {

// The descriptor closes on return, so nothing stays claimed.
bool opensExclusively(const std::string& device) {
    return UniqueFd(::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC)).valid();
}

}  // namespace disks
