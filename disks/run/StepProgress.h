#pragma once

// A step's tool lines and progress as the report gives them: each tool line
// as a detail, the percent and the files as events, no more often than the
// progress window shows them.

#include "wire/Report.h"
#include "steps/Steps.h"

namespace disks {

void reportProgressOf(StepContext& context, Report& report);

}  // namespace disks
