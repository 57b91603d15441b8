#include "engine/SpaceMapCommand.h"

#include "base/FileDescriptor.h"

#include "wire/Complain.h"
#include "plan/Collect.h"
#include "plan/DisksConfig.h"
#include "machine/MountTable.h"
#include "wire/LineProtocol.h"
#include "plan/Planner.h"
#include "machine/Power.h"
#include "steps/Probes.h"
#include "steps/SpaceMap.h"
#include "state/State.h"
#include "machine/SystemdFstrim.h"

#include <algorithm>
#include <unistd.h>

namespace disks {

namespace {

// A line on stdout or stderr; one that cannot be written has no one left to
// be told to, and the exit code still says how the map went.
void say(int fd, const std::string& text) { (void)writeAll(fd, text + "\n"); }

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string percentUsed(const SpaceMap& map) {
    if (!map.hasPicture()) return "0";
    double used = 0;
    for (const std::uint8_t fill : map.fill) used += fill;
    return std::to_string(int(used / double(map.cells()) + 0.5));
}

}  // namespace

int runMapCommand(const std::vector<std::string>& words, uid_t realUid, bool service) {
    if (words.size() != 1 || words[0].empty()) {
        say(STDERR_FILENO, kMapUsage);
        return ExitCode::Usage;
    }
    if (realUid != 0) {
        complain("map needs root: the kernel gives a filesystem's space map only to root");
        return ExitCode::NotPermitted;
    }
    std::string error;
    const auto config = loadConfig(configPath(realUid, service), error);
    if (!config) {
        complain(error);
        return ExitCode::Usage;
    }
    const auto mounts = readMountTable(kMountInfoPath);
    if (!mounts) {
        complain(mounts.message());
        return ExitCode::StepFailed;
    }
    const std::string wanted = withoutTrailingSlash(words[0]);
    const std::vector<Filesystem> filesystems = collectFilesystems(*mounts, *config, probeFilesystem);
    // Maintained: the check's plan has steps for it, not one line that leaves it out.
    Request check;
    // The plan tells only which filesystems are maintained: what of their state
    // cannot be read is told by the run and status, which go by it.
    const std::vector<PlannedStep> steps = plan(filesystems, *config, readStates(config->stateDir, filesystems).states,
                                                readPowerSource(), std::time(nullptr), systemdFstrimLastRun(), check);
    const Filesystem* found = nullptr;
    for (const PlannedStep& step : steps) {
        const Filesystem* fs = step.filesystem;
        if (step.name.empty() || !fs || !fs->mount || fs->facts.uuid.empty()) continue;
        if (std::find(fs->mountTargets.begin(), fs->mountTargets.end(), wanted) != fs->mountTargets.end()) found = fs;
    }
    if (!found) {
        complain(escapeTarget(wanted) + " is not a mounted filesystem the disk tools maintain");
        return ExitCode::Usage;
    }
    const std::string target = escapeTarget(found->mount->target);
    const SpaceMap map = readSpaceMap(*found, std::time(nullptr));
    if (const Result<void> kept = writeSpaceMap(config->stateDir, found->facts.uuid, map, false); !kept) {
        say(STDOUT_FILENO, stepLine(target, "map", Outcome::Failed, kept.message()));
        return ExitCode::StepFailed;
    }
    if (!map.hasPicture()) {
        say(STDOUT_FILENO, stepLine(target, "map", Outcome::Skipped, map.reason));
        return ExitCode::AllDone;
    }
    std::string text = std::to_string(map.cells()) + " cells, " + percentUsed(map) + "% used";
    if (!map.complete) text += ", read up to its time limit";
    say(STDOUT_FILENO, stepLine(target, "map", Outcome::Done, text));
    return ExitCode::AllDone;
}

}  // namespace disks
