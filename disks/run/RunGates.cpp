/*
 * Decides whether a planned step may start and whether a running one must stop. A run passes the
 * lock's result to heldByLock, then asks heldAtStart; an empty answer lets the step go on.
 * ShouldStepStop is then polled while the step works.
 */
#include "run/RunGates.h"

#include "plan/RunTimeGates.h"
#include "model/StepTraits.h"

namespace disks {

std::optional<Held> heldByLock(const Result<LockResult>& lock, Tool tool) {
    if (!lock) return Held{Outcome::Failed, lock.message()};
    switch (*lock) {
    case LockResult::Taken: return std::nullopt;
    case LockResult::Busy:
        // notChecked makes the run exit as failed, so a busy filesystem never passes for a clean
        // one.
        if (tool == Tool::Check)
            return Held{Outcome::Skipped, "another engine is working on this filesystem; not checked", true, "busy",
                        NotRun::CannotLook};
        return Held{Outcome::Skipped, "another engine is working on this filesystem"};
    }
    return std::nullopt;
}

std::optional<Held> heldAtStart(const PlannedStep& step, bool mainsOnly, const RunMachine& machine) {
    if (needsMains(step.kind, mainsOnly) && machine.power() == PowerSource::Battery)
        return Held{Outcome::Skipped, kOnBatteryReason};
    if (traitsOf(step.kind).onUnmounted && !machine.deviceStillFree(step.filesystem->device.devicePath))
        return Held{Outcome::Skipped, kInUseReason, false, "", NotRun::CannotLook};
    return std::nullopt;
}

bool ShouldStepStop::memoryBoundMet() const {
    if (!oomKillsAtStart_) return false;
    const std::optional<std::uint64_t> now = machine_.oomKills();
    // Only kills since the start count: with 3 then, 4 or more now meets the bound.
    return now && *now > *oomKillsAtStart_;
}

StopReason ShouldStepStop::operator()() {
    if (machine_.stopAsked()) return StopReason::Signal;
    const auto now = Clock::now();
    if (now >= nextCheck_) {
        nextCheck_ = now + kPowerCheckEvery;
        if (watchPower_) onBattery_ = machine_.power() == PowerSource::Battery;
        // Once met it stays met, while onBattery_ follows each new reading.
        memoryBound_ = memoryBound_ || memoryBoundMet();
    }
    if (memoryBound_) return StopReason::MemoryBound;
    return onBattery_ ? StopReason::Battery : StopReason::None;
}

}  // namespace disks
