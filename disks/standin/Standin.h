#pragma once

#include "plan/Switches.h"

// The whole of a stand-in program: `tool` is the one it stands in for.
int standinMain(disks::ToolName tool, int argc, char** argv);
