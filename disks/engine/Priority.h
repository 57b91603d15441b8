#pragma once

#include <string>

namespace disks {

// The lowest CPU and IO priority for the engine and every tool it starts
// (they inherit it): nice 19, the idle CPU policy, the idle IO class. Gives
// what could not be set, empty when all was; a lower priority is never fatal.
std::string lowerOwnPriority();

}  // namespace disks
