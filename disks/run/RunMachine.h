#pragma once

// What a run reads of the machine as it goes, and how it runs a step: the
// real ones unless a test gives its own (as MachineView does for the
// collector), so that every turn of a run (the mains gone, a signal, a device
// taken since the plan) can be taken without root, a battery or a disk.

#include "model/Model.h"
#include "machine/Power.h"
#include "machine/MemoryEvents.h"
#include "steps/Steps.h"
#include "run/StopSignals.h"

#include <functional>
#include <string>

namespace disks {

// Nobody has mounted or opened the device since it was planned: it opens with O_EXCL.
bool opensExclusively(const std::string& device);

struct RunMachine {
    std::function<PowerSource()> power = [] { return readPowerSource(); };
    std::function<bool()> stopAsked = [] { return stopRequested(); };  // a signal asked the run to stop
    std::function<bool(const std::string& device)> deviceStillFree = opensExclusively;
    std::function<StepResult(StepKind, StepContext&)> stepRunner = disks::runStep;
    // How many processes of the engine's cgroup the kernel has ended for want
    // of memory; nothing when it has no memory bound to read.
    std::function<std::optional<std::uint64_t>()> oomKills = ownOomKills;
    // The engine's own: the disks' health is read ahead of their steps, a few
    // at a time (HealthReads), by smartctl itself and not through stepRunner.
    bool readsHealthAhead = false;
};

}  // namespace disks
