#pragma once

#include "base/Result.h"

namespace disks {

// The lowest CPU and IO priority for the engine and every tool it starts
// (they inherit it): nice 19, the idle CPU policy, the idle IO class. A
// failure names each that could not be set, with its errno's words ("nice 19:
// Permission denied; idle IO class: ..."); a lower priority is never fatal.
Result<void> lowerOwnPriority();

}  // namespace disks
