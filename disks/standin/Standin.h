#pragma once

#include "plan/Switches.h"

namespace standin {

// The whole of a stand-in program: `tool` is the one it stands in for.
int programMain(disks::ToolName tool, int argc, char** argv);

}  // namespace standin
