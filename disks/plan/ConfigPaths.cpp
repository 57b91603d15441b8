/*
 * Brings config lines and a filesystem's own names to the same spelling, so that matching is a
 * hash lookup of equal strings. The constructor passes each configured path through configName
 * once; after that, names and treatAs only look up what namesOf lists for a filesystem.
 */
#include "plan/ConfigPaths.h"

#include <cctype>
#include <filesystem>

namespace disks {

std::string normalisedPath(const std::string& path) {
    // Works on the text alone, so links are not followed and the path need not exist:
    // "/mnt/a/../b/" becomes "/mnt/b/" here and loses its last slash below, while "/" stays.
    std::string text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

namespace {

constexpr const char* kUuidPrefix = "UUID=";

std::string uuidName(const std::string& uuid) {
    std::string name = kUuidPrefix;
    for (unsigned char c : uuid) name += static_cast<char>(std::tolower(c));
    return name;
}

}  // namespace

std::string configName(const std::string& configured) {
    if (configured.rfind(kUuidPrefix, 0) == 0) return uuidName(configured.substr(5));
    return normalisedPath(configured);
}

std::vector<std::string> namesOf(const Filesystem& filesystem) {
    std::vector<std::string> names;
    auto add = [&names](const std::string& path) {
        if (!path.empty()) names.push_back(normalisedPath(path));
    };
    if (filesystem.mount) {
        add(filesystem.mount->target);
        add(filesystem.mount->source);
    }
    for (const std::string& target : filesystem.mountTargets) add(target);
    add(filesystem.device.devicePath);
    if (!filesystem.facts.uuid.empty()) names.push_back(uuidName(filesystem.facts.uuid));
    return names;
}

ConfigPaths::ConfigPaths(const Config& config) {
    for (const std::string& path : config.include) include_.insert(configName(path));
    for (const std::string& path : config.includeRemovable) includeRemovable_.insert(configName(path));
    for (const std::string& path : config.exclude) exclude_.insert(configName(path));
    // A later line for the same name replaces the earlier one, index included.
    for (std::size_t i = 0; i < config.treatAs.size(); ++i)
        lastTreatAs_.insert_or_assign(configName(config.treatAs[i].path), TreatAsLine{i, config.treatAs[i].medium});
}

bool ConfigPaths::names(const Filesystem& filesystem, const std::unordered_set<std::string>& paths) {
    if (paths.empty()) return false;
    for (const std::string& name : namesOf(filesystem))
        if (paths.count(name)) return true;
    return false;
}

std::optional<Medium> ConfigPaths::treatAs(const Filesystem& filesystem) const {
    if (lastTreatAs_.empty()) return std::nullopt;
    const TreatAsLine* last = nullptr;
    for (const std::string& name : namesOf(filesystem)) {
        const auto found = lastTreatAs_.find(name);
        if (found != lastTreatAs_.end() && (!last || found->second.index > last->index)) last = &found->second;
    }
    if (!last) return std::nullopt;
    return last->medium;
}

}  // namespace disks
