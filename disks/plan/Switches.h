#pragma once

#include "model/Model.h"

#include <optional>
#include <string>
#include <vector>

namespace disks {

// The two tools the runner's command lines name. The engine is given the tool
// as its first word ("scandskw" or "defrag"); each stand-in knows its own.
enum class ToolName { ScanDisk, Defrag };

// Parses the switches of one tool, in any letter case and order:
//   scandskw: /A, and /N (no prompts)
//   defrag:   /ALL, with /U (files only), /Q (free space only) or neither (full),
//             /DETAILED or /DETAILS (print details), /NOPROMPT
// and anywhere "--plan" and "--only UUID=..." (repeatable; the word after
// --only is a filesystem UUID in its blkid form). Gives nothing, with the reason
// in `error`, for any other switch or argument, a repeated mode, /U together
// with /Q, or an --only without a well-formed UUID after it.
std::optional<Request> parseSwitches(ToolName tool, const std::vector<std::string>& args, std::string& error);

// The usage line for a tool, for stderr with exit code 64.
std::string usageLine(ToolName tool);

}  // namespace disks
