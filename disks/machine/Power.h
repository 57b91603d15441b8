#pragma once

// Mains or battery, from the power supplies sysfs lists. A machine with no
// supply at all (a desktop, a server, a virtual machine) runs on mains.

#include "model/Model.h"

#include <string>

namespace disks {

PowerSource readPowerSource(const std::string& sysRoot = "/sys");

}  // namespace disks
