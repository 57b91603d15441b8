#pragma once

// The run's own gates as each step starts, in this order: the filesystem's
// lock, then the plan's gates judged again (mains power, the device still
// free); and while the step runs, the signal and the mains watched.

#include "model/Model.h"
#include "kernel/FilesystemLocks.h"
#include "run/RunMachine.h"
#include "kernel/ToolRunner.h"

#include <optional>
#include <string>

namespace disks {

// A step that does not start: how its line ends.
struct Held {
    Outcome outcome = Outcome::Skipped;
    std::string text;
    bool notChecked = false;          // a check that could not look: never taken for one that found nothing
    std::string reasonWord = {};      // then why, as the finding's reason= figure: "busy"
    NotRun notRun = NotRun::Waiting;  // how a check keeps the step: it waits, or it could not look
};

// Another engine holding the lock leaves the filesystem alone; a lock that
// cannot be taken fails the step. Nothing when the lock is this engine's.
std::optional<Held> heldByLock(const Result<LockResult>& lock, Tool tool);

// Nothing when the machine still lets the step start as the plan found it.
std::optional<Held> heldAtStart(const PlannedStep& step, bool mainsOnly, const RunMachine& machine);

// Decides whether the step in hand stops now, and why: at a signal always;
// at the memory bound, once the kernel has ended a process of the engine's
// for want of memory since the step began; on battery when the step needs
// mains. The power and the memory events are read again every
// kPowerCheckEvery at most.
class ShouldStepStop {
public:
    static constexpr auto kPowerCheckEvery = std::chrono::seconds(2);

    ShouldStepStop(const RunMachine& machine, bool watchPower)
        : machine_(machine), watchPower_(watchPower), oomKillsAtStart_(machine.oomKills()) {}
    StopReason operator()();
    // Whether the bound was met since the step began, read now.
    bool memoryBoundMet() const;

private:
    const RunMachine& machine_;
    bool watchPower_;
    bool onBattery_ = false;
    bool memoryBound_ = false;
    std::optional<std::uint64_t> oomKillsAtStart_;
    Clock::time_point nextCheck_ = Clock::now();
};

}  // namespace disks
