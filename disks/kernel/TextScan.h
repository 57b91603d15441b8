#pragma once

// Small readers for the tools' output lines.

#include "base/Numbers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace disks {

bool startsWith(const std::string& text, const std::string& prefix);
// The number right after `key` in `line` ("uncorrectable_errors: 3" with key "uncorrectable_errors:").
std::optional<std::uint64_t> numberAfter(const std::string& line, const std::string& key);
// A tool's line without terminal colour and cursor sequences, tabs as blanks.
std::string withoutTerminalCodes(const std::string& line);
// "1.5 GiB" style size for a figure.
std::string humanBytes(std::uint64_t bytes);

}  // namespace disks
