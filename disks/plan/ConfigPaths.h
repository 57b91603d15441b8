#pragma once

// The config's include, include-removable, exclude and treat-as paths, each
// made normal once, so
// that matching a filesystem against them costs a few lookups of its own
// names, however many lines the config has: a run stays linear in the number
// of filesystems and lines.

#include "model/Model.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace disks {

// The path without "." and ".." parts, doubled and trailing slashes.
std::string normalisedPath(const std::string& path);

// A config line's name for a filesystem, as namesOf gives them: a path made
// normal, or "UUID=" and the UUID in small letters.
std::string configName(const std::string& configured);

class ConfigPaths {
public:
    explicit ConfigPaths(const Config& config);

    bool includes(const Filesystem& filesystem) const { return names(filesystem, include_); }
    bool includesRemovable(const Filesystem& filesystem) const { return names(filesystem, includeRemovable_); }
    bool excludes(const Filesystem& filesystem) const { return names(filesystem, exclude_); }
    // The medium of the last treat-as line that names the filesystem.
    std::optional<Medium> treatAs(const Filesystem& filesystem) const;

private:
    static bool names(const Filesystem& filesystem, const std::unordered_set<std::string>& paths);

    std::unordered_set<std::string> include_, includeRemovable_, exclude_;
    struct TreatAsLine {
        std::size_t index;  // its place among the treat-as lines
        Medium medium;
    };
    std::unordered_map<std::string, TreatAsLine> lastTreatAs_;  // by path, the last line naming it
};

// Each name a config line may give a filesystem by: its mount points, the
// mount's source and its device, made normal, and its UUID once it is known;
// empty names left out.
std::vector<std::string> namesOf(const Filesystem& filesystem);

}  // namespace disks
