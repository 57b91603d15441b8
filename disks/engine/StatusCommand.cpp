/*
 * Gathers what is known of the mounted filesystems and prints it as text or JSON, without running
 * a step. Config and mount table come first, and either failing ends the command. Each filesystem
 * then needs its UUID, because the kept states are looked up by it; the states fill in facts the
 * probe could not get, and only then are the check and the optimiser planned. The rows built from
 * both plans are written out in one go at the end.
 */
#include "engine/StatusCommand.h"

#include "base/FileDescriptor.h"

#include "wire/Complain.h"
#include "plan/Collect.h"
#include "state/DamagedFiles.h"
#include "plan/DisksConfig.h"
#include "machine/DisksUnder.h"
#include "machine/MountTable.h"
#include "wire/LineProtocol.h"
#include "plan/Planner.h"
#include "machine/Power.h"
#include "steps/Probes.h"
#include "state/State.h"
#include "steps/StatusProbe.h"
#include "plan/StatusReport.h"
#include "machine/SystemdFstrim.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

namespace {

// The facts a user cannot read are taken as the engine's probes last found them.
void addKnownFacts(std::vector<Filesystem>& filesystems, const std::map<std::string, FilesystemState>& states) {
    for (Filesystem& filesystem : filesystems) {
        const auto found = states.find(filesystem.facts.uuid);
        if (found == states.end()) continue;
        const FilesystemState& state = found->second;
        FilesystemFacts& facts = filesystem.facts;
        if (filesystem.fsType == "btrfs") {
            // The kept values replace the probed ones outright here, even with "not known"; of the
            // facts in this function, only the xfs reflink one lets a probed value stand.
            facts.btrfsHasSnapshots = state.knownSnapshots;
            facts.btrfsQuotasOn = state.knownQuotas;
        }
        if (filesystem.fsType == "xfs") {
            if (!facts.xfsReflink) facts.xfsReflink = state.knownReflink;
            facts.xfsOnlineScrubInKernel = state.knownXfsOnlineScrub;
        }
    }
}

}  // namespace

int runStatus(bool json) {
    std::string error;
    const auto config = loadConfig(configPath(::getuid(), false), error);
    if (!config) {
        complain(error);
        return ExitCode::Usage;
    }
    const auto mounts = readMountTable(kMountInfoPath);
    if (!mounts) {
        complain(mounts.message());
        return ExitCode::StepFailed;
    }
    const std::string stateDir = config->stateDir;
    // The UUID is sought in order of directness: the status probe, then the superblock for root,
    // then the place kept in the state files. Each source is tried only while the UUID is still
    // empty.
    std::vector<Filesystem> filesystems = collectFilesystems(*mounts, *config, [&stateDir](Filesystem& filesystem) {
        probeForStatus(filesystem);
        // Without udev's links: root reads the superblock's UUID (a local block
        // device that passed the gates), any other user the state kept for this place.
        if (filesystem.facts.uuid.empty() && ::geteuid() == 0)
            if (auto uuid = probeUuid(filesystem.device.devicePath)) filesystem.facts.uuid = *uuid;
        // Reached by root too when the superblock gave nothing. A filesystem without a mount is
        // looked up with an empty mount point.
        if (filesystem.facts.uuid.empty())
            filesystem.facts.uuid = findUuidByPlace(stateDir, filesystem.device.devicePath,
                                                    filesystem.mount ? filesystem.mount->target : std::string());
    });
    const StatesReading read = readStates(config->stateDir, filesystems);
    // A state with a problem is reported, but the status goes on with what could be read.
    for (const std::string& problem : read.problems) complain(problem);
    const std::map<std::string, FilesystemState>& states = read.states;
    addKnownFacts(filesystems, states);
    addDisksAndHealth(filesystems, config->stateDir);

    const PowerSource power = readPowerSource();
    // Time, power source and last fstrim run are read once, so that both plans below judge the
    // same moment.
    const std::time_t now = std::time(nullptr);
    const auto fstrim = systemdFstrimLastRun();
    Request check;
    check.tool = Tool::Check;
    Request optimise;
    optimise.tool = Tool::Optimise;
    // The optimiser is planned for its files-only mode; the plans are handed to statusRows and are
    // not run.
    optimise.mode = OptimiseMode::FilesOnly;
    const auto checkPlan = plan(filesystems, *config, states, power, now, fstrim, check);
    const auto optimisePlan = plan(filesystems, *config, states, power, now, fstrim, optimise);
    // The callback tells whether a path is a regular file at this moment; stat follows symbolic
    // links, and a path it cannot reach counts as absent.
    const auto rows = statusRows(filesystems, *config, states, checkPlan, optimisePlan, [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    });
    // Root may see which files hold the damage: nobody else ever does.
    std::vector<StatusRow> shown = rows;
    if (::geteuid() == 0)
        for (StatusRow& row : shown) {
            // A list that cannot be read costs only its own row the detail: the complaint names
            // the UUID and the other rows go on.
            Result<std::vector<std::string>> damaged = readDamagedFiles(config->stateDir, row.uuid);
            if (damaged)
                row.damagedFiles = std::move(*damaged);
            else
                complain("the damaged files kept for the filesystem " + row.uuid +
                         " cannot be read: " + damaged.message());
        }
    std::string text;
    if (json) {
        text = statusJson(shown);
    } else {
        for (const std::string& line : statusLines(shown)) text += line + "\n";
    }
    // A status cut short is no status: its reader is told by the exit code.
    if (!writeAll(STDOUT_FILENO, text)) {
        complain(failureFromErrno("status cannot be written out").message());
        return ExitCode::StepFailed;
    }
    return ExitCode::AllDone;
}

}  // namespace disks
