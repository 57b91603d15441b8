#pragma once

// The root-owned configuration file of the disk tools: "key = value" lines,
// "#" comments. A value runs to the end of its line, so a path may hold blanks;
// in "treat-as" the kind is the last word.

#include "model/Model.h"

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

// Parses the text of a config file. On an unknown key, a bad value or a
// single-valued key given twice: nothing, and `error` names the file and the
// line ("FILE:LINE: ...").
std::optional<Config> parseConfig(const std::string& text, const std::string& fileName, std::string& error);

// Whether the state folder can be used: an absolute path to a folder, or one
// that can be made (the nearest folder that exists on the way is a folder on
// a filesystem mounted read-write). The same answer for root and for anyone
// else, so that "--plan" refuses what a real run would fail on.
bool stateDirUsable(const std::string& stateDir, std::string& why);

enum class IfMissing { Defaults, Error };

// Reads and parses the file, and checks its state folder. A missing file gives
// the defaults (automatic choice on, nothing included) only with
// IfMissing::Defaults. An unreadable file is an error, never the defaults.
std::optional<Config> loadConfig(const std::string& path, IfMissing ifMissing, std::string& error);

// The engine's config: only the real file may be missing; a file named by
// the override must be there, or a typing mistake would widen the run to
// the automatic choice.
std::optional<Config> loadConfig(const std::string& path, std::string& error);

}  // namespace disks
