#include "run/RunSteps.h"

#include "plan/DiskHealth.h"
#include "state/DiskHealthState.h"
#include "wire/LineProtocol.h"
#include "plan/RunTimeGates.h"
#include "state/State.h"
#include "wire/Complain.h"
#include "kernel/FilesystemLocks.h"
#include "run/KeptState.h"
#include "run/RunGates.h"
#include "run/StepFinding.h"
#include "steps/HealthReads.h"
#include "steps/SpaceMap.h"
#include "run/StepProgress.h"

#include <new>

namespace disks {

namespace {

// The disks whose health steps are to run, in their order.
std::vector<std::string> healthDisks(const std::vector<PlannedStep>& steps) {
    std::vector<std::string> disks;
    for (const PlannedStep& step : steps)
        if (step.kind == StepKind::DiskHealth && step.planned == Planned::Runs) disks.push_back(step.target);
    return disks;
}

int countRunning(const std::vector<PlannedStep>& steps) {
    int count = 0;
    for (const PlannedStep& step : steps)
        if (step.planned == Planned::Runs) ++count;
    return count;
}

// One run of a plan, entry by entry: what it has written and found so far.
class PlanRun {
public:
    PlanRun(int running, const RunSettings& settings, std::map<std::string, FilesystemState>& states, Report& report,
            const RunMachine& machine, HealthReads* healthReads)
        : running_(running),
          healthReads_(healthReads),
          settings_(settings),
          states_(states),
          report_(report),
          machine_(machine),
          locks_(settings.stateDir),
          spaceMaps_(settings.stateDir, settings.tool) {}

    void take(const PlannedStep& step) {
        if (isUnshown(step.planned) && !settings_.details) return unshown_.add(step.planned);
        if (isLeftOut(step.planned)) {
            report_.line(skipLine(step.target, step.reason));
            counts_.add(Outcome::Skipped);
            return;
        }
        if (step.planned == Planned::Skipped) {
            finish(step, skippedResult(step.reason));
            if (step.notRun != NotRun::No) keepNotRun(step, step.notRun, step.reason);
            return;
        }
        ++index_;
        if (stopped_ || machine_.stopAsked()) {
            stopped_ = true;
            notClean(step);
            return finish(step, skippedResult("the run was stopped"));
        }
        if (!lock(step)) return notClean(step);
        // A failing disk first, as the plan weighs it: mains power would not let the step run.
        if (const auto failing = failingNow(step)) {
            finish(step, skippedResult(*failing));
            return keepNotRun(step, NotRun::CannotLook, *failing);
        }
        if (const auto held = heldAtStart(step, settings_.mainsOnly, machine_)) {
            finish(step, resultOf(*held));
            return keepNotRun(step, held->notRun, held->text);
        }
        StepResult result = run(step);
        finish(step, result);
        tally(step, result);
    }

    // Gives the exit code.
    int end() {
        if (!stopped_)
            for (const auto& [uuid, clean] : checkedClean_) {
                if (!clean) continue;
                if (const Result<void> kept = clearFinding(settings_.stateDir, uuid, states_); !kept) {
                    complain("the filesystem " + uuid +
                             " was found clean, but its state could not be kept: " + kept.message());
                    failure_ = true;
                }
            }
        spaceMaps_.afterRun();
        report_.line(summaryLine(counts_, unshown_));
        // A check that could not look at a filesystem did not find it clean.
        return runExitCode(problem_, failure_ || notChecked_, stopped_);
    }

private:
    // The one place where a step's result becomes its line, and its finding event.
    void finish(const PlannedStep& step, const StepResult& result) {
        report_.line(stepLine(result.lineTarget.empty() ? step.target : result.lineTarget, step.name, result.outcome,
                              result.text));
        if (const auto finding = findingOf(step, result)) report_.finding(eventFinding(*finding));
        counts_.add(result.outcome);
    }

    static StepResult resultOf(const Held& held) {
        StepResult result{held.outcome, held.text};
        result.notChecked = held.notChecked;
        if (held.notChecked) result.withFigure("reason", held.reasonWord);
        return result;
    }

    // A heavy step on a filesystem whose disk this run found failing is held
    // back as the plan holds it for a disk a past check found failing.
    std::optional<std::string> failingNow(const PlannedStep& step) const {
        if (!isHeavy(step.kind)) return std::nullopt;
        for (const std::string& disk : step.filesystem->device.disks)
            if (const auto found = failingDisks_.find(disk); found != failingDisks_.end())
                return failingDiskWords(disk, found->second);
        return std::nullopt;
    }

    // What a disk's health step read is kept for the next check, status and the windows.
    void keepDisk(const PlannedStep& step, StepResult& result) {
        if (!result.diskRecord) return;
        if (result.diskRecord->health == DiskHealth::Problem)
            failingDisks_[result.diskRecord->device] = result.diskRecord->summary;
        const Result<void> kept = writeDiskRecord(settings_.stateDir, step.diskName, *result.diskRecord);
        if (kept || result.outcome == Outcome::Failed) return;
        result.text += "; its health could not be kept: " + kept.message();
        if (result.outcome == Outcome::Done) result.outcome = Outcome::Failed;
    }

    // A check's step that did not run: what it found before stays, and the
    // filesystem is not found clean by this run. Kept only under the
    // filesystem's lock; without it (another engine holds it) the state is
    // that engine's to write.
    void keepNotRun(const PlannedStep& step, NotRun notRun, const std::string& why) {
        notClean(step);
        if (settings_.tool != Tool::Check || step.uuid.empty()) return;
        const bool lockedBefore = locks_.holds(step.uuid);
        const Result<LockResult> taken = locks_.take(step.uuid);
        if (!taken) {
            complain(escapeTarget(step.target) + ": " + step.name +
                     " not run, and its state could not be kept: " + taken.message());
            failure_ = true;
            return;
        }
        if (*taken != LockResult::Taken) return;
        if (!lockedBefore) states_[step.uuid] = stateUnderLock(step.uuid);
        FilesystemState state = states_[step.uuid];
        recordNotRun(step, notRun, why, runStarted_, state);
        // Its line is written: what could not be kept is told beside it, and the run has failed.
        StepResult kept(Outcome::Skipped, {});
        if (!keepState(settings_.stateDir, step.uuid, state, states_, kept)) {
            complain(escapeTarget(step.target) + ": " + step.name + " not run, and " + kept.text);
            failure_ = true;
        }
    }

    void notClean(const PlannedStep& step) {
        if (settings_.tool == Tool::Check && !step.uuid.empty()) checkedClean_[step.uuid] = false;
    }

    // Takes the filesystem's lock, and with it the state another engine may
    // have kept since the plan was read: its record is the one to build on,
    // never overwritten by an older copy. False, with the step's line written,
    // when the step cannot go on.
    bool lock(const PlannedStep& step) {
        // A disk's own lock for its health: two filesystems on it, or two
        // engines, never ask it for a self-test at once.
        const std::string key = step.kind == StepKind::DiskHealth ? step.target
                                : step.uuid.empty()               ? step.filesystem->device.devicePath
                                                                  : step.uuid;
        const bool lockedBefore = locks_.holds(key);
        const Result<LockResult> taken = locks_.take(key);
        // The engine that holds it reads the disk and tells what it found: no filesystem goes unchecked by it.
        if (step.kind == StepKind::DiskHealth && taken && *taken == LockResult::Busy) {
            finish(step, skippedResult("another engine is reading this disk's health"));
            return false;
        }
        if (const auto held = heldByLock(taken, settings_.tool)) {
            finish(step, resultOf(*held));
            if (held->notChecked) ++counts_.notChecked, notChecked_ = true;
            if (held->outcome == Outcome::Failed) failure_ = true;
            return false;
        }
        if (!lockedBefore && !step.uuid.empty()) states_[step.uuid] = stateUnderLock(step.uuid);
        return true;
    }

    // The state read again once the lock is held. What of it could not be
    // read was said when the run read the states first, and is not said
    // twice: one another engine kept since is written whole by its writer.
    FilesystemState stateUnderLock(const std::string& uuid) const { return readState(settings_.stateDir, uuid).state; }

    // Runs the step with its budget, the stop conditions and its progress, and
    // keeps what it did.
    StepResult run(const PlannedStep& step) {
        report_.event(eventStep(index_, running_, step.name, step.target));
        report_.event(eventBusy());

        FilesystemState state = step.uuid.empty() ? FilesystemState{} : states_[step.uuid];
        StepContext context(step, *step.filesystem, state);
        context.now = std::time(nullptr);
        context.deadline =
            Clock::now() + (step.budgetSeconds
                                ? std::chrono::seconds(*step.budgetSeconds)
                                : std::chrono::duration_cast<std::chrono::seconds>(kUnbudgetedStepLimit));
        context.mountPoints = &settings_.mountPoints;
        context.afterReadingFolder = settings_.afterReadingFolder;
        context.progressEvery = settings_.progressEvery;
        // One for the whole step, shared by each tool it runs.
        ShouldStepStop shouldStop(machine_, needsMains(step.kind, settings_.mainsOnly));
        context.shouldStop = [&shouldStop] { return shouldStop(); };
        reportProgressOf(context, report_);

        context.fragmentedExtents = spaceMaps_.beforeStep(step);
        context.healthReads = healthReads_;
        StepResult result = runAtItsBound(step, context, shouldStop);
        if (step.kind == StepKind::DiskHealth) {
            keepDisk(step, result);
            return result;
        }
        recordStep(step, result, runStarted_, context.now, state);
        keepState(settings_.stateDir, step.uuid, state, states_, result);
        keepDamagedFilesOf(settings_.stateDir, step, result);
        return result;
    }

    // The step, ended as stopped at the memory bound when it met it: a tool
    // of it, or part of the engine, ended by the kernel for want of memory
    // (its lines then tell a kill, not what it found), or an allocation of
    // the engine's own that failed. What it kept of its walk stays, to go on
    // from next run; a problem it found is still told.
    StepResult runAtItsBound(const PlannedStep& step, StepContext& context, const ShouldStepStop& shouldStop) {
        StepResult result;
        try {
            result = machine_.stepRunner(step.kind, context);
        } catch (const std::bad_alloc&) {
            return stoppedResult(StopReason::MemoryBound);
        }
        if (result.outcome == Outcome::ProblemFound ||
            (result.stopped != StopReason::MemoryBound && !context.memoryRanOut && !shouldStop.memoryBoundMet()))
            return result;
        StepResult bound = stoppedResult(StopReason::MemoryBound);
        bound.figures = result.figures;
        return bound;
    }

    void tally(const PlannedStep& step, const StepResult& result) {
        if (result.outcome == Outcome::ProblemFound) problem_ = true;
        if (result.outcome == Outcome::Failed) failure_ = true;
        // The machine is short of memory: no more is started.
        if (result.stopped == StopReason::Signal || result.stopped == StopReason::MemoryBound) stopped_ = true;
        if (settings_.tool == Tool::Check && !step.uuid.empty()) {
            const bool clean = result.outcome == Outcome::Done && result.stopped == StopReason::None;
            bool& allClean = checkedClean_.try_emplace(step.uuid, true).first->second;
            allClean = allClean && clean;
        }
    }

    const int running_;
    HealthReads* const healthReads_;
    const RunSettings& settings_;
    std::map<std::string, FilesystemState>& states_;
    Report& report_;
    const RunMachine& machine_;
    FilesystemLocks locks_;
    SpaceMapKeeper spaceMaps_;
    const std::time_t runStarted_ = std::time(nullptr);
    Counts counts_;
    Unshown unshown_;
    int index_ = 0;
    bool problem_ = false, failure_ = false, stopped_ = false, notChecked_ = false;
    // By UUID, each filesystem a check ran on: whether all its steps found it clean.
    std::map<std::string, bool> checkedClean_;
    // By device, the disks this run found failing, with what their health step said.
    std::map<std::string, std::string> failingDisks_;
};

}  // namespace

int runSteps(const std::vector<PlannedStep>& steps, const RunSettings& settings,
             std::map<std::string, FilesystemState>& states, Report& report, const RunMachine& machine) {
    // Ended (and with it any read still running) only once the run has ended.
    std::optional<HealthReads> healthReads;
    if (machine.readsHealthAhead) healthReads.emplace(healthDisks(steps), machine.stopAsked);
    PlanRun run(countRunning(steps), settings, states, report, machine, healthReads ? &*healthReads : nullptr);
    for (const PlannedStep& step : steps) run.take(step);
    return run.end();
}

}  // namespace disks
