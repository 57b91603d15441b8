/*
 * Decides from facts already gathered which steps a run takes on each filesystem, and words the
 * reason for each. plan() finds a filesystem's kept state by its UUID and lets a FilesystemPlan
 * append to one shared list of steps. There the gates come first; a check then goes to check(),
 * and the optimiser to damageReason() and optimise(). Most steps pass through run(), which may
 * still hold one back for a failing disk or battery power. The set of disks already planned is
 * shared as well, so the order of the filesystems decides which one brings a disk's health step.
 */
#include "plan/Planner.h"

#include "plan/DiskHealth.h"
#include "model/FilesystemTypes.h"
#include "machine/MountTable.h"
#include "wire/LineProtocol.h"
#include "plan/RunTimeGates.h"
#include "model/StepTraits.h"
#include "model/Words.h"

#include <algorithm>
#include <array>
#include <set>
#include <ctime>
#include <string_view>

namespace disks {

namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

// Part days are dropped: 86400 seconds give "1 day", and 0 gives "0 days".
std::string days(std::time_t seconds) {
    const std::time_t count = seconds / kDay;
    return std::to_string(count) + (count == 1 ? " day" : " days");
}

// The one rule for anything done every so many days: due again once its
// interval has passed since it was last done, and at once when that time is
// dated in the future (a clock set back must not put it off for years).
enum class Timing { InTheFuture, Elapsed, NotYet };

// With an interval of 7 days, exactly 7 days ago is Elapsed, 6 days and 23 hours ago is NotYet,
// and one second ahead of `now` is InTheFuture.
Timing timingOf(std::time_t last, std::time_t interval, std::time_t now) {
    const std::time_t elapsed = now - last;
    if (elapsed < 0) return Timing::InTheFuture;
    return elapsed >= interval ? Timing::Elapsed : Timing::NotYet;
}

// Whether a step kept by an interval is due, with the reason either way.
struct Due {
    bool due = false;
    std::string reason;
};

// `what` is the bare noun, such as "scrub", and is set into each of the sentences. Work never
// recorded is due at once.
Due intervalDue(const char* what, std::optional<std::time_t> last, int everyDays, std::time_t now) {
    // Widened before it is multiplied: the 36500 days that the config allows are 3153600000
    // seconds, more than a 32-bit int holds.
    const std::time_t interval = static_cast<std::time_t>(everyDays) * kDay;
    if (!last) return {true, std::string("no ") + what + " recorded yet"};
    const Timing timing = timingOf(*last, interval, now);
    if (timing == Timing::InTheFuture) return {true, std::string("the last ") + what + " is dated in the future"};
    const std::string when = "last " + std::string(what) + " " + isoTime(*last);
    if (timing == Timing::Elapsed) return {true, when + ", every " + days(interval)};
    return {false, when + ", next after " + isoTime(*last + interval)};
}

// `reason` is written only when the answer is no. Sizes that are unknown count as too little
// space, and a total of 0 is caught here before it is divided by.
bool hasFreeSpace(const FilesystemFacts& facts, std::string& reason, const char* work) {
    if (!facts.freeBytes || !facts.totalBytes || *facts.totalBytes == 0) {
        reason = "free space unknown";
        return false;
    }
    // Floating point keeps the multiplication by 100 from overflowing on a large byte count. The
    // comparison uses the exact share, while the message drops the fraction, so it cannot show a
    // share rounded up to the minimum that was missed.
    const long double share = static_cast<long double>(*facts.freeBytes) * 100 / *facts.totalBytes;
    if (share >= kMinFreePercent) return true;
    reason = "only " + std::to_string(static_cast<int>(share)) + "% free; " + work + " needs at least " +
             std::to_string(kMinFreePercent) + "% free";
    return false;
}

// How a filesystem left out by the gates is left out: with a line of its own,
// or counted in the summary only. The same order of gates as gateReason, so
// that an excluded, network or FUSE filesystem is never counted away.
Planned leftOutAs(const Filesystem& filesystem, const Config& config, const ConfigPaths& paths) {
    // Exclusion comes first, so a filesystem that the config names keeps its own line even if it
    // is also a pseudo filesystem.
    if (paths.excludes(filesystem)) return Planned::LeftOut;
    if (!config.automatic && !filesystem.includedByConfig && !paths.includes(filesystem))
        return Planned::LeftOutNotIncluded;
    const std::string& type = filesystem.fsType;
    // Network and FUSE mounts have no block device either, so they must be ruled out before the
    // lack of one can mean a pseudo filesystem.
    if (filesystem.mount && !isNetworkType(type) && !isFuseType(type) && !filesystem.device.isBlockDevice)
        return Planned::LeftOutPseudo;
    return Planned::LeftOut;
}

// Builds the steps of one filesystem; every step goes through run() or skip().
class FilesystemPlan {
public:
    // All but the power, the time and the fstrim time is kept by reference, so the arguments must
    // outlive the object. plan() uses it as a temporary and calls build() in the same statement.
    FilesystemPlan(const Filesystem& filesystem, const Config& config, const ConfigPaths& paths,
                   const FilesystemState& state, PowerSource power, std::time_t now,
                   std::optional<std::time_t> systemFstrim, const Request& request, std::vector<PlannedStep>& out,
                   std::set<std::string>& disksPlanned)
        : fs_(filesystem),
          config_(config),
          paths_(paths),
          state_(state),
          power_(power),
          now_(now),
          systemFstrim_(systemFstrim),
          request_(request),
          out_(out),
          disksPlanned_(disksPlanned) {}

    void build() {
        if (auto reason = gateReason(fs_, config_, paths_)) {
            skipWhole(*reason);
            // skipWhole has just appended the entry, so back() is that one; the plain LeftOut is
            // refined to tell whether it gets a line or is only counted.
            out_.back().planned = leftOutAs(fs_, config_, paths_);
            return;
        }
        // A check branches off before the two tests below: unmounted filesystems have checks of
        // their own, and a damaged one has to be looked at again before it can be found clean.
        if (request_.tool == Tool::Check) return check();
        if (!fs_.mount) return skipWhole("not mounted: the optimiser works on mounted filesystems only");
        if (auto reason = damageReason()) return skipWhole(*reason);
        optimise();
    }

private:
    // Checks and files-only runs get a time limit for heavy steps; the other optimiser modes run
    // them to their end.
    bool budgeted() const { return request_.tool == Tool::Check || request_.mode == OptimiseMode::FilesOnly; }

    // `step.filesystem` points into the vector given to plan(), so the steps can be used only as
    // long as that vector lives and keeps its elements in place.
    PlannedStep base(Planned planned, const std::string& name, const std::string& reason) const {
        PlannedStep step;
        step.planned = planned;
        step.target = targetOf(fs_);
        step.name = name;
        step.reason = reason;
        step.uuid = fs_.facts.uuid;
        step.filesystem = &fs_;
        return step;
    }

    // The name stays empty because the reason is about the filesystem as a whole and not one step.
    void skipWhole(const std::string& reason) { out_.push_back(base(Planned::LeftOut, "", reason)); }

    void skip(const std::string& name, const std::string& reason) {
        out_.push_back(base(Planned::Skipped, name, reason));
    }

    // A check's step that would look but does not: kept as not run, so that
    // what it found before stays.
    void notRun(const std::string& name, const std::string& reason, NotRun why) {
        // skip() must come first, as the line below marks the entry that it appends. For the
        // optimiser the entry stays a plain skip.
        skip(name, reason);
        if (request_.tool == Tool::Check) out_.back().notRun = why;
    }

    // `waits` words why a heavy step that is wanted now waits on battery.
    void run(StepKind kind, std::string reason, const std::string& waits = {}) {
        // Moving or reading all the data of a failing disk wears it further
        // while its data may still be copied off. Weighed before the power:
        // mains would not let the step run, so the battery is not why it waits.
        if (isHeavy(kind))
            if (auto failing = failingDiskReason(fs_)) return notRun(stepName(kind), *failing, NotRun::CannotLook);
        // Only a power source of Battery holds a step back; any other value lets it run.
        if (needsMains(kind, config_.mainsOnly) && power_ == PowerSource::Battery)
            return notRun(stepName(kind), waits.empty() ? std::string(kOnBatteryReason) : waits, NotRun::Waiting);
        std::optional<int> budget;
        // With budget-minutes = 30 the step gets 1800 seconds and "; at most 30 min this run" in
        // its reason. For a light step, or a run without a limit, the budget stays empty.
        if (isHeavy(kind) && budgeted()) {
            budget = config_.budgetMinutes * 60;
            reason += "; at most " + std::to_string(config_.budgetMinutes) + " min this run";
        }
        PlannedStep step = base(Planned::Runs, stepName(kind), reason);
        step.kind = kind;
        step.budgetSeconds = budget;
        out_.push_back(std::move(step));
    }

    // ---- the check ----

    // Each disk once in a run, before the steps of the first filesystem on it,
    // so that a failing disk found now holds back this run's heavy steps too.
    void diskHealth() {
        for (const std::string& disk : fs_.device.disks) {
            // insert tells whether the disk is new to the set. One met under an earlier filesystem
            // is passed over, so two partitions of a disk do not read its health twice.
            if (!disksPlanned_.insert(disk).second) continue;
            const auto& records = fs_.diskRecords;
            const auto kept = std::find_if(records.begin(), records.end(),
                                           [&disk](const DiskRecord& record) { return record.device == disk; });
            // Null when nothing was kept for this disk. The cases below then treat it as a disk
            // never asked for a self-test.
            const DiskRecord* record = kept == records.end() ? nullptr : &*kept;
            std::string reason = "read at every check";
            const std::string kind = config_.selfTestLong ? "long" : "short";
            // Stays empty unless a self-test is to be asked for. The cases below are taken in
            // order, so a failing disk on battery power is told as failing, and the interval
            // counts only when nothing else stands in the way.
            std::string selfTest;
            if (record && (record->health == DiskHealth::NotReported))
                reason += "; it gives no health record, so no self-test";
            else if (record && record->health == DiskHealth::Problem)
                reason += "; no self-test asked of a failing disk";
            else if (power_ == PowerSource::Battery)
                reason += "; no self-test on battery power";
            else {
                // With selftest-days = 30, a disk last asked 40 days ago is asked again and one
                // asked 10 days ago waits. A time in the future counts as due, as it does for
                // other intervals.
                const std::time_t interval = static_cast<std::time_t>(config_.selfTestDays) * kDay;
                if (!record || !record->selfTestAsked) {
                    selfTest = kind;
                    reason += "; its " + kind + " self-test is asked: none asked yet";
                } else if (timingOf(*record->selfTestAsked, interval, now_) != Timing::NotYet) {
                    selfTest = kind;
                    reason += "; its " + kind + " self-test is asked: last asked " + isoTime(*record->selfTestAsked) +
                              ", every " + days(interval);
                } else {
                    reason += "; its next " + kind + " self-test after " + isoTime(*record->selfTestAsked + interval);
                }
            }
            // Built without run(), so neither battery power nor a failing disk holds back the
            // reading itself; both bear only on the self-test.
            PlannedStep step = base(Planned::Runs, kHealthStep, reason);
            // base() described the filesystem, but this step is about the disk beneath it: the
            // target becomes the disk, and the UUID is cleared. The filesystem pointer stays,
            // which is why keepOnly looks at the target for health steps.
            step.target = disk;
            step.uuid.clear();
            step.kind = StepKind::DiskHealth;
            step.selfTest = selfTest;
            if (const auto name = fs_.device.diskNames.find(disk); name != fs_.device.diskNames.end())
                step.diskName = name->second;
            out_.push_back(std::move(step));
        }
    }

    void check() {
        diskHealth();
        const std::string& type = fs_.fsType;
        // Each unmounted type with a read-only tool returns here with its one step. The others are
        // noted as not looked at, which keeps earlier findings.
        if (!fs_.mount) {
            if (isExtType(type)) return run(StepKind::E2fsckReadOnly, "unmounted: e2fsck -fn, changes nothing");
            if (type == "xfs") return run(StepKind::XfsRepairReadOnly, "unmounted: xfs_repair -n, changes nothing");
            if (type == "vfat") return run(StepKind::FsckFatReadOnly, "unmounted: fsck.fat -n, changes nothing");
            return notRun("read-only check", "no read-only check of an unmounted " + type + "; mount it to scrub it",
                          NotRun::CannotLook);
        }
        if (isExtType(type)) return run(StepKind::Ext4ErrorRecord, "read at every check");
        if (type == "btrfs") {
            // After a problem the scrub goes first, so that the counters are judged
            // against what it finds: one check can then find the filesystem clean again.
            if (state_.problemFound) {
                scrub();
                return run(StepKind::BtrfsDeviceStats, "read at every check");
            }
            // Without an earlier problem the counters go first and the scrub follows, if it is
            // due.
            run(StepKind::BtrfsDeviceStats, "read at every check");
            return scrub();
        }
        if (type == "xfs") {
            // When it is unknown whether the kernel offers the online check, it is taken as not
            // offered.
            if (fs_.facts.xfsOnlineScrubInKernel.value_or(false))
                return run(StepKind::XfsOnlineScrub, "the kernel provides an online check");
            return notRun("online check", "no online check in this kernel", NotRun::CannotLook);
        }
        // Whatever reaches this line is told as vfat, so a further type needs a branch of its own
        // above.
        notRun("online check", "vfat cannot be checked while mounted", NotRun::CannotLook);
    }

    // Device errors beyond those the last complete scrub acknowledged.
    std::uint64_t newDeviceErrors() const {
        const auto& errors = fs_.facts.recordedErrors;
        // 12 recorded with 10 acknowledged gives 2. The comparison guards the unsigned
        // subtraction: counters that were reset to 3 with 10 acknowledged give 0 and not a huge
        // number.
        return errors && *errors > state_.btrfsErrorsAcknowledged ? *errors - state_.btrfsErrorsAcknowledged : 0;
    }

    void scrub() {
        // The order here ranks the reasons: unfinished work first, then an earlier problem, then
        // new device errors, and the interval last. The first three do not wait for scrub-days,
        // though run() can still hold them back.
        if (state_.scrubInterrupted) return run(StepKind::BtrfsScrub, "resumes the scrub stopped at its budget");
        if (fs_.facts.uuid.empty())
            return skip("scrub", "its UUID is unknown, so the time of its last scrub cannot be kept");
        if (state_.problemFound)
            return run(StepKind::BtrfsScrub, "the last check found a problem; scrubbed again to find it clean",
                       "on battery power: the scrub that looks again at the last check's finding waits for mains "
                       "power");
        // New errors are told with what they damaged, in the same check: the
        // scrub reads every block and names the files.
        if (const std::uint64_t fresh = newDeviceErrors())
            return run(StepKind::BtrfsScrub,
                       plural(fresh, "new device error", "new device errors") +
                           " since the last complete scrub; scrubbed now to find what they damaged",
                       "on battery power: the scrub that finds what the new device errors damaged waits for mains "
                       "power");
        // Reached only when nothing urgent asks for a scrub, so the calendar alone decides.
        const Due due = intervalDue("scrub", state_.lastScrub, config_.scrubDays, now_);
        if (!due.due) return skip("scrub", due.reason);
        run(StepKind::BtrfsScrub, due.reason);
    }

    // ---- the optimiser ----

    // Moving data on a damaged filesystem can spread the damage: nothing is
    // optimised until a check finds it clean. The btrfs counters keep every error
    // ever seen; those that a clean scrub has acknowledged since are no damage left.
    std::optional<std::string> damageReason() const {
        // An empty result lets the optimiser go on. The signs are tried from the most telling to
        // the least: recorded errors, blocks that stayed bad, a problem at the last check, and
        // last a record that could not be read.
        const auto& errors = fs_.facts.recordedErrors;
        // Only a btrfs scrub can acknowledge errors, so for any other type each recorded error
        // counts as damage.
        const std::uint64_t acknowledged = fs_.fsType == "btrfs" ? state_.btrfsErrorsAcknowledged : 0;
        if (errors && *errors > acknowledged) {
            // 15 errors with 10 acknowledged read "5 new since the last clean scrub, 15 in all";
            // with none acknowledged it is just "15".
            const std::string count = acknowledged == 0 ? std::to_string(*errors)
                                                        : std::to_string(*errors - acknowledged) +
                                                              " new since the last clean scrub, " +
                                                              std::to_string(*errors) + " in all";
            // ext2/3/4 keep their errors in the superblock's record, which only a
            // repair clears: no check of the mounted filesystem ever finds it clean.
            if (isExtType(fs_.fsType))
                return "errors recorded on it: " + count +
                       "; its superblock keeps the count until e2fsck -f repairs it while it is unmounted, or at a "
                       "boot with fsck.mode=force; left alone until then, as moving data could spread the damage";
            return "errors recorded on it: " + count +
                   "; its device error counters hold them until a complete scrub finds it clean; left alone until "
                   "then, as moving data could spread the damage";
        }
        // The blocks a scrub could not correct are the damage itself, whatever the counters say.
        if (fs_.fsType == "btrfs" && state_.damage) {
            const Damage& damage = *state_.damage;
            std::string what = plural(damage.blocks, "block", "blocks") + " that a scrub could not correct";
            // The number of files can be 0 while blocks are bad, and the words then speak of
            // blocks only.
            if (damage.files > 0) what += ", in " + plural(damage.files, "file", "files");
            return "damaged since " + isoDate(damage.since) + ": " + what +
                   "; left alone until a scrub finds it clean, as moving data could spread the damage";
        }
        if (state_.problemFound)
            return "the last check found a problem; left alone until a check finds it clean, as moving data could "
                   "spread the damage";
        // For these types a count is expected, so its absence is not taken as zero errors. Other
        // types are let through without one.
        if (!errors && (isExtType(fs_.fsType) || fs_.fsType == "btrfs"))
            return "its error record could not be read; left alone, as moving data on a damaged filesystem could "
                   "spread the damage";
        return std::nullopt;
    }

    void optimise() {
        // The config's treat-as decides over what the device says of itself, so one line there can
        // turn a disk from defragmenting to trimming.
        const Medium medium = mediumOf(fs_, paths_);
        const bool hardDisk = medium == Medium::Hdd;
        const OptimiseMode mode = request_.mode;
        if (hardDisk)
            skip("trim", "a hard disk is not trimmed");
        else
            trim();
        // A free-space run leaves files out altogether, without even a line for the step.
        if (mode != OptimiseMode::FreeSpaceOnly) {
            if (hardDisk)
                defragmentFiles();
            else
                skip("defragment", std::string(medium == Medium::Ssd ? "solid-state" : "virtual") +
                                       " disk: trimmed, never defragmented");
        }
        // On a hard disk each mode but files-only packs free space, and a type that cannot do it
        // gets a line saying so. On other disks it has to be asked for with the free-space mode,
        // and only btrfs is considered.
        const bool freeSpaceWork =
            hardDisk ? mode != OptimiseMode::FilesOnly : mode == OptimiseMode::FreeSpaceOnly && fs_.fsType == "btrfs";
        if (freeSpaceWork) consolidateFreeSpace();
    }

    void trim() {
        // A discard granularity of 0 is how the kernel shows a device that takes no discards.
        if (fs_.device.discardGranularity == 0) return skip("trim", "the device cannot trim");
        // The mount can be read without a test because build() has already turned away filesystems
        // that are not mounted.
        if (hasMountOption(fs_.mount->options, "discard"))
            return skip("trim", "mounted with discard: trimmed as it goes");
        // A one-time run looks at no interval, so it needs neither a UUID nor the timer's last
        // run, which matter only below.
        if (request_.mode != OptimiseMode::FilesOnly) return run(StepKind::Trim, "a one-time run trims now");
        if (fs_.facts.uuid.empty())
            return skip("trim", "its UUID is unknown, so the time of its last trim cannot be kept");
        if (systemFstrim_) {
            const std::time_t interval = static_cast<std::time_t>(config_.trimDays) * kDay;
            // Only a recent run of the timer settles the matter. An older one, or one dated in the
            // future, leaves the decision to the time kept for this filesystem.
            if (timingOf(*systemFstrim_, interval, now_) == Timing::NotYet)
                return skip("trim", "systemd's fstrim timer trimmed it " + isoTime(*systemFstrim_));
        }
        const Due due = intervalDue("trim", state_.lastTrim, config_.trimDays, now_);
        if (!due.due) return skip("trim", due.reason);
        run(StepKind::Trim, due.reason);
    }

    // Types that cannot or must not be defragmented leave first, then the free space is weighed,
    // and what remains is measured before anything moves.
    void defragmentFiles() {
        const std::string& type = fs_.fsType;
        const FilesystemFacts& facts = fs_.facts;
        std::string reason;
        if (type == "vfat") return skip("defragment", "no tool defragments vfat");
        if (type == "ext2" || type == "ext3") return skip("defragment", "online defragmentation needs ext4");
        if (type == "btrfs") {
            // Unknown is not taken as "no snapshots": a wrong guess would copy shared data apart
            // and use up space.
            if (!facts.btrfsHasSnapshots) return skip("defragment", "whether it has snapshots could not be read");
            if (*facts.btrfsHasSnapshots)
                return skip("defragment", "it has snapshots: defragmenting would unshare snapshot and reflinked data");
        }
        if (type == "xfs") {
            if (!facts.xfsReflink) return skip("defragment", "whether reflink is enabled could not be read");
            // Measured, and nothing moved: it needs no free space.
            if (*facts.xfsReflink)
                return measured(StepKind::XfsFsr,
                                "hard disk with reflink: measured only; no file is moved, as xfs_fsr would unshare "
                                "shared data");
        }
        // This has to stay below the xfs case with reflink, which moves nothing and would
        // otherwise be refused on a full filesystem for no reason.
        if (!hasFreeSpace(facts, reason, "defragmenting")) return skip("defragment", reason);
        if (type == "ext4")
            return measured(StepKind::Ext4Defrag,
                            "hard disk: measured first, files in many more pieces than they could be are moved");
        if (type == "btrfs")
            return measured(StepKind::BtrfsDefrag,
                            "hard disk without snapshots: files in many more pieces than they could be are moved");
        measured(StepKind::XfsFsr,
                 "hard disk without reflink: measured first, xfs_fsr for a bounded time only when files lie in many "
                 "more pieces than they could");
    }

    // A defragmentation that measures the filesystem first. In a files-only run
    // (the run at every login) the measurement has an interval of its own: a
    // run with nothing due reads no file tree at all.
    void measured(StepKind kind, const std::string& what) {
        if (request_.mode != OptimiseMode::FilesOnly) {
            run(kind, what);
            // Sets the time on the entry that run() has just appended, whether it was planned to
            // run or held back.
            out_.back().nextMeasurement = now_;
            return;
        }
        const MeasureDue due = measurementDue();
        if (!due.due) {
            skip(stepName(kind), due.reason);
            // A skipped step carries the time at which its interval ends, so the entry says when
            // measuring is due again.
            out_.back().nextMeasurement = due.next;
            return;
        }
        // The reason is empty only for a filesystem never measured. Otherwise why it is due comes
        // first, then what the step does.
        run(kind, due.reason.empty() ? what : due.reason + "; " + what);
        out_.back().nextMeasurement = now_;
    }

    struct MeasureDue {
        // The defaults are themselves an answer: `{}` means due, with nothing to explain. `next`
        // is filled in only when the measurement is not due.
        bool due = true;
        std::string reason;  // empty: due, with nothing to add to what the step does
        std::time_t next = 0;
    };

    MeasureDue measurementDue() const {
        const FilesystemState& state = state_;
        // Work stopped at its budget goes before any interval; otherwise a half-done run would
        // wait for days before it could go on.
        if (!state.defragResumeAfter.empty()) return {true, "resumes the defragmentation stopped at its budget"};
        if (state.measureInterrupted) return {true, "resumes the measurement stopped at its budget"};
        if (!state.lastMeasure) return {};
        const std::string figure =
            state.measureScore ? std::to_string(*state.measureScore) + "%" : std::string("unknown");
        // A known need for defragmentation stays due until the state no longer says so, however
        // recent the measurement is.
        if (state.measureNeedsDefrag)
            return {true, "the last measurement found fragmentation " + figure + ", which asks for defragmentation"};
        // Answered before the interval is computed, as the general wording would read "every 0
        // days".
        if (config_.measureDays == 0) return {true, "measured at every run (measure-days = 0)"};
        const std::time_t interval = static_cast<std::time_t>(config_.measureDays) * kDay;
        const Timing timing = timingOf(*state.lastMeasure, interval, now_);
        if (timing == Timing::InTheFuture) return {true, "the last measurement is dated in the future"};
        const std::string when = "last measurement " + isoTime(*state.lastMeasure);
        if (timing == Timing::Elapsed) return {true, when + ", every " + days(interval)};
        std::string figures = "fragmentation " + figure;
        if (state.measureFiles) figures += " over " + plural(*state.measureFiles, "file", "files");
        const std::time_t next = *state.lastMeasure + interval;
        // With reflink on xfs no file is moved, however many lie in pieces.
        const bool movesNothing = fs_.fsType == "xfs" && fs_.facts.xfsReflink.value_or(false);
        // With measure-days = 7 and a measurement 3 days old, the reason reads like "last
        // measurement ...: fragmentation 4% over 1200 files, no defragmentation needed; next
        // measurement after ...", and `next` lies 4 days ahead.
        return {false,
                when + ": " + figures +
                    (movesNothing ? ", no file is moved with reflink" : ", no defragmentation needed") +
                    "; next measurement after " + isoTime(next),
                next};
    }

    // Each fact is tested twice, once for being known and once for its value, so a balance is
    // never planned on a guess. A running one is left alone, as btrfs allows one balance at a
    // time.
    void consolidateFreeSpace() {
        const FilesystemFacts& facts = fs_.facts;
        const std::string name = stepName(StepKind::BtrfsBalance);
        if (fs_.fsType != "btrfs")
            return skip(name, "no tool consolidates the free space of " + fs_.fsType + " online");
        if (!facts.btrfsBalanceRunning) return skip(name, "whether a balance runs could not be read");
        if (*facts.btrfsBalanceRunning) return skip(name, "a balance is already running");
        if (!facts.btrfsQuotasOn) return skip(name, "whether quotas are on could not be read");
        if (*facts.btrfsQuotasOn) return skip(name, "quotas are on: a balance would recount them at length");
        std::string reason;
        if (!hasFreeSpace(facts, reason, "balancing")) return skip(name, reason);
        // Only the reason is used and not `due.due`: optimise() does not come here in a files-only
        // run, so the balance was asked for and the interval merely tells when the last one was.
        const Due due = intervalDue("balance", state_.lastBalance, config_.balanceDays, now_);
        run(StepKind::BtrfsBalance, "a one-time run packs half-empty chunks now; " + due.reason);
    }

    const Filesystem& fs_;
    const Config& config_;
    const ConfigPaths& paths_;
    const FilesystemState& state_;
    PowerSource power_;
    std::time_t now_;
    std::optional<std::time_t> systemFstrim_;
    const Request& request_;
    std::vector<PlannedStep>& out_;
    // Belongs to plan() and is shared by the FilesystemPlans of one call; a set for each
    // filesystem would plan a shared disk more than once.
    std::set<std::string>& disksPlanned_;
};

}  // namespace

// The mount point when it is mounted, else the device path. The text goes into the step as its
// target.
std::string targetOf(const Filesystem& filesystem) {
    return filesystem.mount ? filesystem.mount->target : filesystem.device.devicePath;
}

bool namesFilesystem(const std::string& configuredPath, const Filesystem& filesystem) {
    // The names are matched as exact text, so the configured path is first brought into the form
    // that configName gives.
    const std::string wanted = configName(configuredPath);
    const std::vector<std::string> names = namesOf(filesystem);
    return std::find(names.begin(), names.end(), wanted) != names.end();
}

std::optional<std::string> gateReason(const Filesystem& filesystem, const Config& config) {
    // Builds the ConfigPaths for a single question. plan() makes them once and calls the other
    // form for each filesystem.
    return gateReason(filesystem, config, ConfigPaths(config));
}

// The first gate that closes gives the reason, so the order decides what the user is told. An
// empty result means the engine may work on the filesystem.
std::optional<std::string> gateReason(const Filesystem& filesystem, const Config& config, const ConfigPaths& paths) {
    const std::string& type = filesystem.fsType;
    const DeviceFacts& device = filesystem.device;
    const bool includedRemovable = filesystem.includedRemovable || paths.includesRemovable(filesystem);
    // An include-removable entry counts as an include as well, but a plain include does not open
    // the gate for removable disks below.
    const bool included = filesystem.includedByConfig || includedRemovable || paths.includes(filesystem);
    // Asked before any include is weighed: a filesystem that is both excluded and included stays
    // excluded.
    if (paths.excludes(filesystem)) return "excluded by the config";
    if (!config.automatic && !included) return "not included in the config, and the automatic choice is off";
    if (filesystem.mount) {
        if (isNetworkType(type)) return "network filesystem";
        if (isFuseType(type)) return "FUSE filesystem";
        if (!device.isBlockDevice) return "pseudo filesystem: no block device under it";
        if (filesystem.mount->readOnly) return "read-only mount";
    } else {
        if (!device.isBlockDevice) return "not mounted, and not a block device";
        if (type.empty()) return "no filesystem found on it";
    }
    if (!isHandledType(type)) return "filesystem type " + type + " is not handled";
    // These three stay closed whatever the config includes. A loop device, by contrast, opens with
    // an include.
    if (device.isNbd) return "network block device, nbd";
    if (device.isZram) return "compressed RAM disk, zram";
    if (device.isRam) return "RAM disk";
    if (device.isLoop && !included) return "loop device; include it in the config to have it handled";
    // An include alone never lets the engine at a removable or hot-plugged
    // device: any stick can be given the name, UUID or label that it names.
    if (device.removableOrHotplug && !includedRemovable)
        return "removable or hot-plugged disk; name it in an include-removable line to have it handled";
    // The last gate for an unmounted filesystem: if the device could not be opened exclusively,
    // something else holds it and no tool may run on it.
    if (!filesystem.mount && !filesystem.unmountedExclusiveOpenOk) return kInUseReason;
    return std::nullopt;
}

Medium mediumOf(const Filesystem& filesystem, const Config& config) {
    return mediumOf(filesystem, ConfigPaths(config));
}

Medium mediumOf(const Filesystem& filesystem, const ConfigPaths& paths) {
    // Without a treat-as line for the filesystem, the medium found for the device stands.
    return paths.treatAs(filesystem).value_or(filesystem.device.medium);
}

std::vector<PlannedStep> plan(const std::vector<Filesystem>& filesystems, const Config& config,
                              const std::map<std::string, FilesystemState>& states, PowerSource power, std::time_t now,
                              std::optional<std::time_t> systemFstrimLastRun, const Request& request) {
    std::vector<PlannedStep> steps;
    // Stands in for a filesystem with nothing kept, which then reads as never trimmed, scrubbed or
    // measured. It lives outside the loop because `state` may refer to it.
    const FilesystemState none;
    const ConfigPaths paths(config);
    std::set<std::string> disksPlanned;
    for (const Filesystem& filesystem : filesystems) {
        // An empty UUID is not looked up, so that filesystems whose UUID is unknown cannot end up
        // sharing one kept state.
        const auto found = filesystem.facts.uuid.empty() ? states.end() : states.find(filesystem.facts.uuid);
        const FilesystemState& state = found == states.end() ? none : found->second;
        // Each filesystem adds its steps behind those of the one before, so the plan follows the
        // order of `filesystems`.
        FilesystemPlan(filesystem, config, paths, state, power, now, systemFstrimLastRun, request, steps, disksPlanned)
            .build();
    }
    return steps;
}

}  // namespace disks
