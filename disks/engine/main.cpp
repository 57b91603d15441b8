// tidewick-disks: the disk check and the optimiser behind the runner's
// scandskw and defrag command lines.
//
//   tidewick-disks [--service] [--progress] [--report FILE] scandskw|defrag SWITCH...
//   tidewick-disks map MOUNT
//   tidewick-disks status [--json]
//   tidewick-disks --help

#include "plan/Collect.h"
#include "base/ChildProcess.h"
#include "wire/Complain.h"
#include "engine/EngineUsage.h"
#include "plan/DisksConfig.h"
#include "machine/DisksUnder.h"
#include "base/FileDescriptor.h"
#include "run/RunSteps.h"
#include "machine/MountTable.h"
#include "base/Numbers.h"
#include "wire/LineProtocol.h"
#include "plan/OnlyFilesystems.h"
#include "plan/PlanPrinter.h"
#include "plan/Planner.h"
#include "machine/Power.h"
#include "engine/Priority.h"
#include "steps/Probes.h"
#include "wire/Report.h"
#include "engine/SpaceMapCommand.h"
#include "state/State.h"
#include "engine/StatusCommand.h"
#include "run/StopSignals.h"
#include "plan/Switches.h"
#include "machine/SystemdFstrim.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace disks;

namespace {

struct CommandLine {
    bool service = false, progress = false;
    std::string reportPath;
    ToolName tool = ToolName::ScanDisk;
    Request request;
    std::optional<std::vector<std::string>> mapWords;  // "map MOUNT"
};

// The engine's own usage, whichever of its commands was called wrongly: the
// stand-ins' usage lines name other programs.
int usage(const std::string& problem) {
    if (!problem.empty()) complain(problem);
    writeAll(STDERR_FILENO, engineUsage());
    return ExitCode::Usage;
}

// Gives the exit code when the command line is not one the engine takes.
std::optional<int> parseCommandLine(int argc, char** argv, CommandLine& line) {
    std::vector<std::string> words(argv + 1, argv + argc);
    size_t at = 0;
    bool planFirst = false;
    std::vector<std::string> onlyFirst;  // "--only UUID=..." before the tool, read with its switches
    for (; at < words.size(); ++at) {
        const std::string& word = words[at];
        if (word == "--service")
            line.service = true;
        else if (word == "--progress")
            line.progress = true;
        else if (word == "--plan")
            planFirst = true;
        else if (word == "--only") {
            onlyFirst.push_back(word);
            if (at + 1 < words.size()) onlyFirst.push_back(words[++at]);
        } else if (word == "--report") {
            if (at + 1 >= words.size() || words[at + 1].empty()) return usage("--report needs a file");
            line.reportPath = words[++at];
        } else
            break;
    }
    if (at >= words.size()) return usage("");
    const std::string& toolWord = words[at];
    if (toolWord == "map") {
        line.mapWords = std::vector<std::string>(words.begin() + static_cast<long>(at) + 1, words.end());
        return std::nullopt;
    }
    if (toolWord == "scandskw")
        line.tool = ToolName::ScanDisk;
    else if (toolWord == "defrag")
        line.tool = ToolName::Defrag;
    else
        return usage("unknown command " + oneLine(toolWord));

    std::vector<std::string> switches = onlyFirst;
    switches.insert(switches.end(), words.begin() + static_cast<long>(at) + 1, words.end());
    std::string error;
    auto request = parseSwitches(line.tool, switches, error);
    if (!request) return usage(toolWord + ": " + oneLine(error));
    line.request = *request;
    if (planFirst) line.request.planOnly = true;
    return std::nullopt;
}

// A test's seams, honoured only where the config override is (a direct root
// run with TIDEWICK_DISKS_CONF). The walk that moves files stops after reading
// the folder at TIDEWICK_TEST_WALK_PAUSE_AT (its position below the mount
// point, "" for the root; where the tables are scanned, before it opens the
// file of that inode number), makes TIDEWICK_TEST_WALK_PAUSE_FILE ".reached" and
// waits until TIDEWICK_TEST_WALK_PAUSE_FILE is gone (two minutes at most), so
// that a test can change the tree at the moment a user racing the walk would.
// Any walk that reads the folder at TIDEWICK_TEST_WALK_BUDGET_SPENT_AT takes
// its budget as spent there, so that a test can cut a walk at a known place
// without waiting out the shortest budget; one that reads it at
// TIDEWICK_TEST_WALK_MEMORY_OUT_AT meets an allocation that fails there, as
// the job's memory bound would have it. TIDEWICK_TEST_PROGRESS_EVERY_MS
// shortens the time between two progress events inside one big file, so that
// a test sees them on a file small enough to move at once.
bool testOverrideInEffect(uid_t realUid, bool service) {
    const char* override = std::getenv("TIDEWICK_DISKS_CONF");
    return realUid == 0 && !service && override && *override;
}

std::function<void(const std::string&)> walkPauseForTests() {
    const char* at = std::getenv("TIDEWICK_TEST_WALK_PAUSE_AT");
    const char* file = std::getenv("TIDEWICK_TEST_WALK_PAUSE_FILE");
    if (!at || !file || !*file) return {};
    return [at = std::string(at), file = std::string(file)](const std::string& position) {
        if (position != at || ::access(file.c_str(), F_OK) != 0) return;
        // Made and closed at once: that it is there is all it tells.
        UniqueFd(::open((file + ".reached").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        for (int waited = 0; waited < 2400 && ::access(file.c_str(), F_OK) == 0; ++waited) ::usleep(50000);
    };
}

std::optional<std::string> environmentText(const char* name) {
    const char* text = std::getenv(name);
    return text ? std::optional<std::string>(text) : std::nullopt;
}

WalkSeams walkSeamsForTests() {
    WalkSeams seams;
    seams.pause = walkPauseForTests();
    const std::optional<std::string> spentAt = environmentText("TIDEWICK_TEST_WALK_BUDGET_SPENT_AT");
    const std::optional<std::string> memoryOutAt = environmentText("TIDEWICK_TEST_WALK_MEMORY_OUT_AT");
    if (spentAt || memoryOutAt)
        seams.budgetSpent = [spentAt, memoryOutAt](const std::string& position) {
            if (position == memoryOutAt) throw std::bad_alloc();
            return position == spentAt;
        };
    return seams;
}

// A parent's signal state goes with the exec: an ignored SIGCHLD would have
// the kernel reap the tools before their ends can be read, and a SIGTERM or
// SIGINT blocked in the mask would never reach the stop that waits for it
// (a handler replaces an ignored one; a blocked one stays pending for ever).
void answerWhatTheParentLeft() {
    keepChildrenEnds();
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    answerWhatTheParentLeft();
    if (asksForHelp(std::vector<std::string>(argv + 1, argv + argc))) {
        writeAll(STDOUT_FILENO, engineHelp());
        return ExitCode::AllDone;
    }
    // Any user may ask what was found and done: it changes nothing.
    if (argc >= 2 && std::string(argv[1]) == "status") {
        if (argc == 2) return runStatus(false);
        if (argc == 3 && std::string(argv[2]) == "--json") return runStatus(true);
        return usage("status takes only --json");
    }
    CommandLine line;
    if (auto code = parseCommandLine(argc, argv, line)) return *code;

    const uid_t realUid = ::getuid();
    if (line.mapWords) return runMapCommand(*line.mapWords, realUid, line.service);
    if (realUid != 0 && !line.request.planOnly) {
        complain("needs root or the Tidewick system service to check or optimise disks");
        return ExitCode::NotPermitted;
    }

    installStopSignals();
    // A tool at normal priority still does its work right: said, never fatal.
    if (const Result<void> lowered = lowerOwnPriority(); !lowered)
        complain("could not lower its own priority (" + lowered.message() + "); it runs at the priority it was given");

    Report report(line.progress, line.request.details);
    if (!line.reportPath.empty())
        if (const Result<void> opened = report.openFile(line.reportPath); !opened) {
            complain(opened.message());
            return ExitCode::StepFailed;
        }
    auto finish = [&report](int code) {
        report.finish(code);
        return code;
    };

    const std::string path = configPath(realUid, line.service);
    std::string error;
    const auto config = loadConfig(path, error);
    if (!config) {
        complain(error);
        return finish(ExitCode::Usage);
    }

    const auto mounts = readMountTable(kMountInfoPath);
    if (!mounts) {
        complain(mounts.message());
        return finish(ExitCode::StepFailed);
    }
    // A user's plan cannot read a superblock: a filesystem's UUID is then the
    // one udev's link or the state kept for its place gives, as status finds
    // it, so that the plan reads its state and --only names what status shows.
    const std::string& stateDir = config->stateDir;
    const auto probe = [realUid, &stateDir](Filesystem& filesystem) {
        probeFilesystem(filesystem);
        if (realUid == 0 || !filesystem.facts.uuid.empty()) return;
        filesystem.facts.uuid = uuidOfDeviceLink(filesystem.device.devicePath);
        if (filesystem.facts.uuid.empty())
            filesystem.facts.uuid = findUuidByPlace(stateDir, filesystem.device.devicePath,
                                                    filesystem.mount ? filesystem.mount->target : std::string());
    };
    std::vector<Filesystem> filesystems = collectFilesystems(*mounts, *config, probe);
    addDisksAndHealth(filesystems, config->stateDir);
    StatesReading read = readStates(config->stateDir, filesystems);
    for (const std::string& problem : read.problems) complain(problem);
    std::map<std::string, FilesystemState>& states = read.states;
    const std::time_t now = std::time(nullptr);
    std::vector<PlannedStep> steps =
        plan(filesystems, *config, states, readPowerSource(), now, systemdFstrimLastRun(), line.request);
    if (!line.request.only.empty()) {
        auto byLink = [](const std::string& uuid) { return deviceOfUuidLink(uuid); };
        auto kept = keepOnly(steps, filesystems, *config, line.request.only, byLink, error);
        if (!kept) {
            report.refusal(error);
            return finish(ExitCode::Usage);
        }
        steps = std::move(*kept);
    }

    if (line.request.planOnly) {
        for (const std::string& text : planLines(steps, line.request.details)) report.line(text);
        return finish(ExitCode::AllDone);
    }

    RunSettings settings;
    settings.stateDir = config->stateDir;
    settings.mainsOnly = config->mainsOnly;
    settings.tool = line.request.tool;
    settings.details = line.request.details;
    for (const MountEntry& mount : *mounts) settings.mountPoints.insert(mount.target);
    if (testOverrideInEffect(realUid, line.service)) {
        settings.afterReadingFolder = walkSeamsForTests();
        if (const char* every = std::getenv("TIDEWICK_TEST_PROGRESS_EVERY_MS"))
            if (const auto milliseconds = parseDigits<unsigned>(every))
                settings.progressEvery = std::min(settings.progressEvery, std::chrono::milliseconds(*milliseconds));
    }
    RunMachine machine;
    machine.readsHealthAhead = true;
    return finish(runSteps(steps, settings, states, report, machine));
}
