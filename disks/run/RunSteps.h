#pragma once

// Runs a plan: each step in turn, under the filesystem's lock, with its
// budget, the stop signals and the power watched; its line and the state
// written as soon as it ends.

#include "model/Model.h"
#include "kernel/PinnedWalk.h"
#include "wire/Report.h"
#include "run/RunMachine.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace disks {

struct RunSettings {
    std::string stateDir;
    bool mainsOnly = true;
    Tool tool = Tool::Check;
    bool details = false;               // every filesystem gets its line, pseudo ones and those not included too
    std::set<std::string> mountPoints;  // every mount point in the mount table
    WalkSeams afterReadingFolder;       // a test's (see WalkSeams); empty in every real run
    std::chrono::milliseconds progressEvery = kProgressEvery;  // a test's may be shorter
};

// A step without a budget (the full and free-space runs, a check's steps
// without one) still ends: at most this long, then it stops as at a budget.
inline constexpr auto kUnbudgetedStepLimit = std::chrono::hours(3);

// Gives the exit code (runExitCode): 4 when a signal stopped the run; else 2
// when a step failed or a check could not look at its filesystem; else 1 when
// a check found a problem; else 0.
// `machine` is where the run reads power and the stop signals and how it runs
// each step: the real ones unless a test gives its own.
int runSteps(const std::vector<PlannedStep>& steps, const RunSettings& settings,
             std::map<std::string, FilesystemState>& states, Report& report, const RunMachine& machine = {});

}  // namespace disks
