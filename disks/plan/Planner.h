#pragma once

// The plan: which steps each filesystem gets this run, and why, or why not.
// A pure function of its inputs: it reads nothing and changes nothing, so that
// every gate and every reason can be checked from a table.

#include "plan/ConfigPaths.h"
#include "model/Model.h"

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace disks {

// Defragmentation and balance move data and need room for it: at least this
// share of the filesystem must be free. A share, not a fixed size, so that the
// rule holds for a small test image as for a large disk.
inline constexpr int kMinFreePercent = 10;

// The mount point, or the device path of an unmounted device.
std::string targetOf(const Filesystem& filesystem);

// Whether a path from the config (include, exclude, treat-as) names this
// filesystem: one of its mount points, its device or the mount's source.
bool namesFilesystem(const std::string& configuredPath, const Filesystem& filesystem);

// The reason a filesystem is left out as a whole, judged from the mount table,
// sysfs and the config alone (before any probe reads the filesystem itself).
// Nothing when it passes these gates.
// `paths` is the config's own, made once for a run over many filesystems.
std::optional<std::string> gateReason(const Filesystem& filesystem, const Config& config);
std::optional<std::string> gateReason(const Filesystem& filesystem, const Config& config, const ConfigPaths& paths);

// The medium, after the config's treat-as lines (the last that names it wins).
Medium mediumOf(const Filesystem& filesystem, const Config& config);
Medium mediumOf(const Filesystem& filesystem, const ConfigPaths& paths);

// The steps of this run. A filesystem left out as a whole gives one entry
// without a name (Planned::LeftOut and the two without a line); a step gives
// one with its name, Planned::Runs with its kind or Planned::Skipped. The entries
// point into `filesystems`, which must outlive them. `systemFstrimLastRun` is
// when systemd's own fstrim timer last ran, if it ever did.
std::vector<PlannedStep> plan(const std::vector<Filesystem>& filesystems, const Config& config,
                              const std::map<std::string, FilesystemState>& states, PowerSource power, std::time_t now,
                              std::optional<std::time_t> systemFstrimLastRun, const Request& request);

}  // namespace disks
