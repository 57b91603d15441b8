#pragma once

// What the disk engine knows and decides, as plain values. The planner turns
// these facts into steps without touching the machine, so that every gate can
// be checked from a table; only the step runners call the filesystem tools.

#include "DiskJobs.h"
#include "model/DiskRecord.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace disks {

// ---- What the runner's command line asked for -------------------------------

enum class Tool { Check, Optimise };

// The optimiser's three runs: "/U" files only, no mode switch full, "/Q" free space only.
enum class OptimiseMode { FilesOnly, Full, FreeSpaceOnly };

struct Request {
    Tool tool = Tool::Check;
    OptimiseMode mode = OptimiseMode::Full;  // the optimiser only
    bool details = false;                    // "/DETAILED" or "/DETAILS"
    bool planOnly = false;                   // "--plan": print the plan, change nothing
    // "--only UUID=...": the plan narrowed to these filesystems (canonical
    // UUIDs, each once); empty: every filesystem the plan maintains.
    std::vector<std::string> only;
};

// ---- The machine as read --------------------------------------------------

// One line of the mount table (read with libmount).
struct MountEntry {
    std::string source;      // "/dev/sda1", "server:/export", "tmpfs" ...
    std::string target;      // the mount point, decoded (may hold blanks, newlines)
    std::string fsType;      // "ext4", "btrfs", "xfs", "vfat", "nfs4", "fuse.sshfs" ...
    std::string fsRoot;      // the root of the mount within the filesystem ("/" for a root mount)
    std::string options;     // VFS and filesystem options joined, "rw,relatime,discard"
    unsigned major = 0;      // st_dev of the mounted filesystem
    unsigned minor = 0;
    int mountId = 0;         // the mount's own number in mountinfo (0: not known)
    bool readOnly = false;
};

enum class Medium { Ssd, Hdd, Virtual };

// What sysfs tells of the block device under a filesystem, through partitions,
// device mapper and md down to the disks.
struct DeviceFacts {
    std::string devicePath;               // "/dev/sda1"
    std::string kernelName;               // "sda1"
    bool isBlockDevice = false;           // false for network, pseudo and FUSE sources
    bool isLoop = false, isNbd = false, isZram = false, isRam = false;
    bool removableOrHotplug = false;      // any disk of the chain, as lsblk judges it
    Medium medium = Medium::Hdd;          // Ssd only when every disk has rotational 0
    std::uint64_t discardGranularity = 0; // 0: the device cannot trim
    std::vector<std::string> disks;        // the whole disks at the bottom of the chain: "/dev/sda"
    // Each of them by its device path: its kernel name in sysfs ("sda",
    // "dm-3", "cciss!c0d0"), which names its kept health; never the path,
    // which a device mapper's name may make anything.
    std::map<std::string, std::string> diskNames;
};

// What the filesystem itself tells; gathered by the probes before planning
// (most need root). An unknown fact stays empty and the planner treats it as
// the cautious answer.
struct FilesystemFacts {
    std::string uuid;                       // the key of the state
    std::string btrfsFsid;                  // btrfs: one filesystem over several devices
    std::optional<std::uint64_t> recordedErrors;  // ext4 errors_count, sum of btrfs device stats
    std::optional<std::uint64_t> freeBytes, totalBytes;
    std::optional<bool> btrfsHasSnapshots, btrfsQuotasOn, btrfsBalanceRunning;
    std::optional<bool> xfsReflink;
    std::optional<bool> xfsOnlineScrubInKernel;
    std::string label;                      // for `status`: the filesystem's label, when it has one
    std::optional<std::uint64_t> usedBytes; // for `status`: blocks in use, as df counts them
};

// One filesystem as the planner sees it: its root mount (or an unmounted device
// named by an include line) with all the facts about it.
struct Filesystem {
    std::optional<MountEntry> mount;  // empty: an unmounted block device
    std::vector<std::string> mountTargets;  // every mount point of it (bind mounts, subvolumes), the chosen one first
    DeviceFacts device;
    FilesystemFacts facts;
    std::string fsType;               // from the mount, or probed (blkid) when unmounted
    bool includedByConfig = false;
    bool includedRemovable = false;   // by an include-removable line: the removable and hot-plug gates lifted
    bool unmountedExclusiveOpenOk = false;  // unmounted: O_EXCL open succeeded
    // What the last check kept of each disk under it (device.disks and each
    // btrfs device's disks) that has a kept record.
    std::vector<DiskRecord> diskRecords;
};

// The root-owned configuration (/etc/tidewick/disks.conf).
struct TreatAs { std::string path; Medium medium; };
struct Config {
    bool automatic = true;
    std::vector<std::string> include, exclude;
    // Also includes, and may name a removable or hot-plugged device: a name, a
    // UUID or a label on a stick is as easy to forge as a device name, so only
    // this line lets the engine at such a device.
    std::vector<std::string> includeRemovable;
    std::vector<TreatAs> treatAs;
    bool mainsOnly = true;
    int trimDays = 7, scrubDays = 30, balanceDays = 7;
    int measureDays = 7;  // how often a files-only run measures fragmentation; 0: every run
    int budgetMinutes = 10;
    // How often a check asks each disk for its own self-test, and whether the
    // long one (the drive's whole surface, hours) instead of the short one.
    int selfTestDays = 30;
    bool selfTestLong = false;
    std::string stateDir = "/var/lib/tidewick";
    int stateDirLine = 0;  // the config line that set stateDir; 0: the default
};

// Stopped: a signal, the window's Stop or a logout ended the step before its
// end; what it did is kept, and it is no failure.
enum class Outcome { Done, Skipped, ProblemFound, Failed, Stopped };

// The figures a step gives, kept with its outcome; only those that apply are set.
struct StepFigures {
    std::optional<std::uint64_t> bytesTrimmed;
    // The fragmentation figure (0 to 100, the share of file data outside the
    // layout it could have) as the step found it and as it left it.
    std::optional<std::uint64_t> fragmentationBefore, fragmentationAfter;
    std::optional<std::uint64_t> filesMoved;
    std::optional<std::uint64_t> fragmentedFiles, fragmentedBytes;  // the files chosen for moving, and their data
    std::optional<std::uint64_t> extentsBefore, extentsAfter;      // of the files moved
    std::optional<std::uint64_t> chunksFreed;
    std::optional<std::uint64_t> errorsFound;
};

// Why a step of a check did not run: it waits (for mains power, or it stopped
// at its budget) and runs again at a later check by itself, or the check could
// not look (this kernel cannot, another engine works on it, it is in use).
enum class NotRun { No, Waiting, CannotLook };

// The last outcome of one kind of step on one filesystem, for `status` and the
// windows. Any user may read it: it holds counts and figures, never a file name
// below a mount point. A step that did not run keeps what it found when it last
// ran: only a step that looks again changes its finding.
struct StepRecord {
    std::time_t run = 0;   // when the engine's run that did it (or left it not run) began: a check's steps share it
    std::time_t when = 0;  // when the step last began; 0: it has never run
    Outcome outcome = Outcome::Done;
    std::string text;  // the line's words in brackets
    StepFigures figures;
    NotRun notRun = NotRun::No;  // the run `run` did not run it (or not to its end), for this reason:
    std::string notRunWhy;       // "on battery power: heavy steps run on mains only" ...
};

// How a scrub's damage compares with what the scrub before it found.
enum class DamageChange { New, Grown, Unchanged };

// What a complete scrub could not correct: one count of blocks, and of the
// files that hold them, everywhere it is told.
struct Damage {
    std::uint64_t blocks = 0;  // the blocks that could not be corrected
    std::uint64_t files = 0;   // the files that hold them, as the kernel named them
    std::time_t since = 0;     // when a scrub first found damage that is still there
    DamageChange change = DamageChange::New;
    bool operator==(const Damage&) const = default;
};

// The running sums of a fragmentation measurement, kept when a measurement
// stops before its end so that the next run goes on from them.
struct MeasureTally {
    std::uint64_t files = 0, extents = 0;
    std::uint64_t needed = 0;  // the pieces the files' data could lie in, each file's at most its pieces
    std::uint64_t fragmentedFiles = 0, fragmentedExtents = 0;  // the files chosen for moving
    std::uint64_t bytes = 0;            // the files' data
    std::uint64_t outside = 0;          // the part of it outside the layout it could have
    std::uint64_t fragmentedBytes = 0;  // the data of the files chosen for moving
    bool operator==(const MeasureTally&) const = default;
};

// What was last done to one filesystem, by UUID, in the state folder.
struct FilesystemState {
    std::optional<std::time_t> lastTrim, lastScrub, lastBalance;
    bool problemFound = false;         // a check found a problem; cleared by a clean check
    bool scrubInterrupted = false;     // a scrub was cancelled at its budget: resume it
    // The btrfs device error counters never reset by themselves: their sum when a
    // complete scrub last found nothing wrong. Only errors beyond it are new.
    std::uint64_t btrfsErrorsAcknowledged = 0;
    // The btrfs blocks a scrub could not correct, by logical address, with when
    // a scrub first found each: one found again is still damaged, not new.
    std::map<std::uint64_t, std::time_t> btrfsDamagedBlocks;
    // The damage the last complete scrub found; none when it found none.
    std::optional<Damage> damage;
    std::string defragResumeAfter;     // a defragmentation stopped after this file
    // By step name ("error record", "scrub", "trim", "defragment" ...).
    std::map<std::string, StepRecord> results;
    // What the engine's probes last read of it, which a user's `status` cannot
    // read itself; empty until a run has read it.
    std::optional<bool> knownSnapshots, knownQuotas, knownReflink, knownXfsOnlineScrub;
    // Where it was when a step last ran on it: a user's `status` finds its state
    // by these where udev gives no UUID link to read.
    std::string knownDevice, knownMount;
    // The last fragmentation measurement: a files-only run measures again only
    // when it is due, or when this one asked for defragmentation.
    std::optional<std::time_t> lastMeasure;
    std::optional<std::uint64_t> measureScore;  // the fragmentation figure, 0 to 100
    std::optional<std::uint64_t> measureFiles;  // how many files it looked at
    bool measureNeedsDefrag = false;            // the figure asked for the next run to come back
    bool measureInterrupted = false;            // a measurement stopped at its budget: it goes on next run
    // A measurement stopped before its end: the last file it looked at (kept in
    // the private folder, as defragResumeAfter) and its sums up to there.
    std::string measureResumeAfter;
    std::optional<MeasureTally> measureSoFar;
};

enum class PowerSource { Mains, Battery };

// ---- The plan ---------------------------------------------------------------

enum class StepKind {
    Ext4ErrorRecord,   // mounted ext2/3/4: the errors record; mark for a full check on errors
    BtrfsDeviceStats,  // the device error counters (BTRFS_IOC_GET_DEV_STATS)
    BtrfsScrub,        // btrfs scrub start -B (or resume), bounded by the budget
    XfsOnlineScrub,    // only where the kernel provides it
    E2fsckReadOnly,    // unmounted ext2/3/4: e2fsck -fn
    XfsRepairReadOnly, // unmounted xfs: xfs_repair -n
    FsckFatReadOnly,   // unmounted vfat: fsck.fat -n
    Trim,              // fstrim
    Ext4Defrag,        // measured, then the files that need it moved (EXT4_IOC_MOVE_EXT)
    BtrfsDefrag,       // the files that need it, by BTRFS_IOC_DEFRAG_RANGE
    XfsFsr,            // xfs_fsr for a bounded time
    BtrfsBalance,      // usage filters 0, 5, 10 (data) and 0, 5 (metadata)
    DiskHealth,         // a disk under a checked filesystem: smartctl -a, and its self-test when due
    Count              // not a step: how many kinds there are, for the tables in StepTraits.h
};

// What the plan makes of one entry: a step, or a filesystem left out as a whole.
enum class Planned {
    Runs,                // a step that runs this time; `kind` says which
    Skipped,             // a step that does not run this time; its line gives the reason
    LeftOut,             // a whole filesystem left out by a gate; its line gives the reason
    // A whole filesystem left out that gets no line unless details are asked
    // for: the summary only counts it.
    LeftOutPseudo,       // a pseudo filesystem
    LeftOutNotIncluded,  // a mount the config does not include, with the automatic choice off
};

// A whole filesystem rather than one of its steps: the entry has no step name.
inline bool isLeftOut(Planned planned) { return planned != Planned::Runs && planned != Planned::Skipped; }
// Whether the entry has no line of its own (unless details are asked for).
inline bool isUnshown(Planned planned) {
    return planned == Planned::LeftOutPseudo || planned == Planned::LeftOutNotIncluded;
}

struct PlannedStep {
    std::string target;               // the mount point, or the device path when unmounted
    std::string name;                 // short name for lines and events: "trim", "scrub" ...; empty when left out
    Planned planned = Planned::Skipped;
    StepKind kind = StepKind::Count;  // the step that runs; Count for every other entry
    std::string reason;               // why it runs now, or why it is skipped
    std::optional<int> budgetSeconds; // empty: no time limit (a user's one-time run)
    std::string uuid;                 // the state to update when it is done
    const Filesystem* filesystem = nullptr;
    // A defragmentation step that measures first: when its measurement is
    // next due (now, when this step runs it).
    std::optional<std::time_t> nextMeasurement;
    // A disk's health step whose self-test is due: "short" or "long"; empty: none is asked.
    std::string selfTest;
    // A disk's health step: the disk's kernel name, by which its health is kept.
    std::string diskName;
    // A check's step skipped although it would look: kept with the results as
    // not run, so that its earlier finding stays and nothing is taken as clean.
    NotRun notRun = NotRun::No;
};

// ---- Results and exit codes -----------------------------------------------

// Where several apply, the highest of ProblemFound, StepFailed and Stopped
// wins; NotPermitted and Usage mean nothing was done. The runner records a run
// only when no tool of it was NotPermitted or Stopped. The numbers are the
// units' too (SuccessExitStatus): they come from the one list of the jobs.
namespace ExitCode {
constexpr int AllDone = disk_jobs::exit_code::kAllDone;
constexpr int ProblemFound = disk_jobs::exit_code::kProblemFound;
constexpr int StepFailed = disk_jobs::exit_code::kStepFailed;
constexpr int NotPermitted = disk_jobs::exit_code::kNotPermitted;
// A signal, the window's Stop or a logout ended it; what was done is kept.
constexpr int Stopped = disk_jobs::exit_code::kStopped;
constexpr int Usage = disk_jobs::exit_code::kUsage;
}  // namespace ExitCode

// The exit code of a run from what its steps came to.
int runExitCode(bool problemFound, bool stepFailed, bool stopped);

}  // namespace disks
