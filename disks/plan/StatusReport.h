#pragma once

// `tidewick-disks status`: one row per filesystem the plan maintains, from its
// kept results, with what the next normal run (the check, then the files-only
// optimisation) will do and why. A pure function of its inputs, as the plan is.

#include "model/Model.h"
#include "state/Results.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace disks {

// What a user is told first of a filesystem: one of these kinds, why, and
// what to do, from the kept results.
enum class VerdictKind { Ok, Attention, NotChecked, Waiting, NeverChecked };

struct StatusVerdict {
    VerdictKind kind = VerdictKind::NeverChecked;
    std::string reason;            // what was found, or why it was not checked or waits; empty for ok
    std::string advice;            // what to do, one sentence; empty when nothing is to be done
    std::string command;           // the command that is the way out, when there is one: "xfs_repair -n /dev/sdb1"
    std::optional<Damage> damage;  // the damage the last complete scrub found
};

// "ok", "attention", "not-checked", "waiting", "never-checked".
std::string verdictKindWord(VerdictKind kind);

// The verdict on one filesystem of this type, mounted or not, on `device`,
// with what the last check kept of each disk under it: a disk that reports a
// health problem needs attention whatever the filesystem's own results say.
StatusVerdict statusVerdict(const FilesystemState& state, const std::string& type, bool mounted,
                            const std::string& device, const std::vector<DiskRecord>& disks);

// Why the next normal run does a step, skips it, or leaves the filesystem
// out of one of its plans.
struct NextRunReason {
    enum class Kind { Runs, Skipped, LeftOut };
    Kind kind = Kind::Runs;
    std::string step;  // the step's name; for a filesystem left out, the plan's: "check", "optimiser"
    std::string why;   // the plan's reason: "no trim recorded yet"
};

struct StatusRow {
    std::string mount;  // the mount point, or the device of an unmounted one
    std::string device, uuid, label, type;
    Medium medium = Medium::Hdd;
    std::optional<std::uint64_t> sizeBytes, usedBytes;
    bool problem = false;
    std::optional<LastResult> lastCheck, lastOptimise;
    std::string nextDoes;                        // the steps that run, in words: "error record, trim"
    std::vector<NextRunReason> nextWhy;          // one reason per step of both plans, the steps that run first
    std::optional<std::time_t> nextMeasurement;  // when a files-only run next measures its fragmentation
    std::optional<std::string> map, mapBefore;   // the space maps in the state folder, when they exist
    std::vector<std::string> damagedFiles;       // for root alone: the files that hold what a check could not correct
    // Each disk under it, as the last check read its health; one no check has
    // read yet is not-read with nothing else known.
    std::vector<DiskRecord> disks;
    StatusVerdict verdict;
    std::string neverDefragmented;  // why the optimiser never defragments it, when that is for good: "reflink is ..."
};

// `fileExists` tells whether a path in the state folder exists (the maps).
std::vector<StatusRow> statusRows(const std::vector<Filesystem>& filesystems, const Config& config,
                                  const std::map<std::string, FilesystemState>& states,
                                  const std::vector<PlannedStep>& checkPlan,
                                  const std::vector<PlannedStep>& optimisePlan,
                                  const std::function<bool(const std::string&)>& fileExists);

// For people: a block per filesystem, its mount point first; the damaged
// files only where they were read (root).
std::vector<std::string> statusLines(const std::vector<StatusRow>& rows);

// For scripts: one JSON array, one object per filesystem; the damaged files'
// names only where they were read (root).
std::string statusJson(const std::vector<StatusRow>& rows);

// "ssd", "hdd", "virtual".
std::string mediumWord(Medium medium);

}  // namespace disks
