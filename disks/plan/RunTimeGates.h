#pragma once

// The gates the plan judges and the run judges again as each step starts: the
// machine may have changed since the plan was read (the mains unplugged, the
// device mounted or opened by someone), and the line then gives the plan's
// own words.

#include "model/Model.h"
#include "model/StepTraits.h"

namespace disks {

inline constexpr const char* kOnBatteryReason = "on battery power: heavy steps run on mains only";
inline constexpr const char* kInUseReason = "in use: it cannot be opened exclusively";

// A heavy step runs on mains power only, when the config asks for that: it
// does not start on battery, and stops when the mains go while it runs.
inline bool needsMains(StepKind kind, bool mainsOnly) { return isHeavy(kind) && mainsOnly; }

}  // namespace disks
