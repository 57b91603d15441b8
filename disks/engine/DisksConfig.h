#pragma once

// The root-owned configuration file of the disk tools: "key = value" lines,
// "#" comments. A value runs to the end of its line, so a path may hold blanks;
// in "treat-as" the kind is the last word.

#include "Model.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace disks {

inline constexpr const char* kDefaultConfigPath = "/etc/tidewick/disks.conf";

// The config file to read. The override (TIDEWICK_DISKS_CONF) counts only for a
// root user who started the engine directly: through the system service a
// caller's environment must never choose what the engine acts on.
std::string configPath(uid_t realUid, bool service);
std::string configPath(uid_t realUid, bool service, const char* overrideValue);

// Parses the text of a config file. On an unknown key or a bad value: nothing,
// and `error` names the file and the line ("FILE:LINE: ...").
std::optional<Config> parseConfig(const std::string& text, const std::string& fileName, std::string& error);

// Reads and parses the file; a missing file gives the defaults (automatic
// choice on, nothing included). An unreadable file is an error, not the defaults.
std::optional<Config> loadConfig(const std::string& path, std::string& error);

}  // namespace disks
