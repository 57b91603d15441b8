#pragma once

#include <string>
#include <vector>

namespace disks {

// The engine's own usage: one line per command, for standard error with exit
// code 64 after any call it does not take.
std::string engineUsage();

// The whole usage: every command and option with one line each, for standard
// output when asked for (--help, -h, help).
std::string engineHelp();

// Whether the words ask for the help: "help" as the first word, or "--help"
// or "-h" anywhere (no switch, mount point or file of the engine's is
// either).
bool asksForHelp(const std::vector<std::string>& words);

}  // namespace disks
