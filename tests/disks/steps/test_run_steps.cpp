// The run of a plan, driven without root: the power, the stop flag, whether a
// device is still free and the steps themselves are the test's own, the state
// folder a temporary one. Each row gives a plan and what the machine does
// while it runs, and the exact lines and exit code the engine gives for it:
// the state that cannot be kept, a run stopped before its later steps, a lock
// that cannot be taken or that another engine holds, the battery as a heavy
// step starts and while it runs, a device taken or gone since the plan.

#include "model/Model.h"
#include "state/State.h"
#include "model/StepTraits.h"
#include "kernel/FilesystemLocks.h"
#include "wire/Report.h"
#include "run/RunSteps.h"
#include "steps/StepResults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

using namespace disks;

namespace {

// A write that failed says why in the test's output.
bool written(const Result<void>& write) {
    // The message goes through "%s" so that a percent sign in it is not read as a format. The
    // caller wraps the result in QVERIFY, which alone would name only the failed expression, not
    // the reason.
    if (!write) qWarning("%s", write.message().c_str());
    return write.ok();
}

// The filesystems a plan's entries point at, their mount points and device
// in the test's own folder (where nothing is: no space map finds anything to
// read there), named in a row as "{pool}", "{home}" and "{sdb1}"; "{state}"
// is the state folder.
// "{hostile}" is a mount point whose name reads as a finding line and as a
// finding event; "{hostile-field}" is it as a finding event's field.
enum class Fs { Pool, Home, Unmounted, Hostile };

// One entry of a plan in short form, which linesAndExitCode turns into a PlannedStep. An entry
// that runs takes its name from its kind and has no reason. Any other gives its reason as text,
// and the expected line repeats it in brackets: "excluded by the config" becomes "{home}: skipped
// (excluded by the config)".
struct Entry {
    Fs fs;
    Planned planned;
    // Count stands for no step here. An entry that runs must give a real kind, since both its name
    // and the runner's check of what it was given come from it.
    StepKind kind = StepKind::Count;  // the step, for Planned::Runs
    std::string name = {};            // for Planned::Skipped
    std::string reason = {};          // for every entry but one that runs
    // With Waiting the run also records the reason in the filesystem's state, as
    // "result.scrub.not-run = waiting on battery power: the scrub waits for mains power". That
    // record needs the lock and the state file, so a skipped step alone can make the exit code
    // StepFailed.
    NotRun notRun = NotRun::No;       // for Planned::Skipped: a check's step kept as not run
};

// Fills the first three fields by position, so their order in Entry matters; name, reason and
// notRun keep their defaults.
Entry runs(Fs fs, StepKind kind) { return {fs, Planned::Runs, kind}; }

// What the test's step runner gives for one step: after it has asked once
// whether to stop, as every step does, and stopped when told to.
struct Ends {
    // Many rows fill this struct by position, from outcome to figures, so a field put in between
    // would shift their values. New fields belong at the end, where rows set them by name.
    Outcome outcome = Outcome::Done;
    std::string text = {};
    // Handed on in the step's result beside the outcome, as the two can differ: a scrub that met
    // its budget ends as Done with Deadline, its line says done, and its state still says it waits
    // for the next check.
    StopReason stopped = StopReason::None;
    // Raised after the step has asked whether to stop, so the step still ends as its row says and
    // only what comes after it sees the flag.
    bool signalArrives = false;            // the stop flag is raised while the step runs
    std::optional<FindingKind> kind = {};  // a problem's, as problemResult gives it
    std::vector<std::pair<std::string, std::string>> figures = {};
    // Counts only in a row with memoryEvents set. Without it there is no count to raise, and the
    // same end of the tool is an ordinary failed step.
    bool oomKill = false;   // the kernel ends a process of the engine's cgroup for want of memory as the step runs
    // Thrown out of the runner, so the step gives no result at all: outcome and text of this end
    // are not used, and the line "stopped (memory bound)" is the engine's own answer to the
    // exception.
    bool badAlloc = false;  // an allocation of the step's fails
};

// What stands in the state folder before the run.
enum class Folder {
    AsItIs,
    // Opening a folder for writing fails with "Is a directory" for root as well, which taking away
    // write permission would not ensure. Only the pool's name is blocked, so the state of the
    // other filesystems can still be written.
    FolderInPlaceOfTheStateWrite,  // the pool's state cannot be written: its temporary name is a folder
    FolderInPlaceOfTheLock,        // the pool's lock cannot be opened
    // The other engine is a second FilesystemLocks object in the test's own process, so this row
    // needs a lock that also excludes another holder within one process.
    LockHeldByAnotherEngine,       // the pool's lock is held by another engine
};

// One case of the table. Rows name their fields, and designated initialisers must follow the order
// of declaration, so a new field has to be placed where the rows can still give it in turn. A
// field with a default can be left out; plan, ends, ran, lines and exitCode describe the case
// itself.
struct Row {
    const char* name;
    // The same event can weigh differently by tool. A filesystem held by another engine gives the
    // check a not-checked finding and the exit code StepFailed, while the optimiser only skips it
    // and ends with AllDone.
    Tool tool = Tool::Check;
    // With this on, battery power keeps a heavy step such as the scrub or the balance from
    // starting and stops one that is under way. Light steps such as device stats and trim run all
    // the same. With it off, a scrub on battery runs to its end.
    bool mainsOnly = true;
    bool details = false;
    Folder folder = Folder::AsItIs;
    // Must hold at least one value, as the reader takes the front without looking. With {Mains,
    // Battery} the defragment starts on the first read, is told to stop on the next, and the
    // balance after it finds Battery and is not started.
    std::vector<PowerSource> power = {PowerSource::Mains};  // one a read, the last for every read after it
    // Without effect when realDeviceCheck is set, since the test's own check is then not
    // installed.
    bool deviceTaken = false;            // the test's check finds the unmounted device opened by someone
    // The path is the test folder's "sdb1", which is never created, so opening it fails. The
    // expected line is the same as for a device that someone has open.
    bool realDeviceCheck = false;        // the engine's own check, on a device path that does not exist
    bool poolDamaged = false;            // the pool's state holds a scrub's finding of damage before the run
    bool memoryEvents = false;           // the engine's cgroup has memory events to read
    // Looked for as text anywhere in the formatted state, so the start of a line is enough:
    // "result.scrub.text = damage found: 1 block" matches the longer text that the damaged state
    // was written with. An empty list checks nothing.
    std::vector<std::string> kept = {};  // lines the pool's state file holds after the run
    // A prefix rules out a whole group of keys: "result.device-stats." stands for every line the
    // state could hold about that step.
    std::vector<std::string> gone = {};  // text found in none of the pool's state file's lines after the run
    std::vector<Entry> plan;
    // The list must come out exactly even. A step beyond its end fails with a text no row expects,
    // and an end left over fails the test. A step that is skipped before it starts takes none, so
    // a row where nothing runs gives an empty list.
    std::vector<Ends> ends;        // one for each step the runner is given, in turn
    // In the order of the calls. A step skipped for the battery, a lock or a taken device must not
    // show up here, which proves that it was never started and not just reported as skipped.
    std::vector<std::string> ran;  // the steps the runner was given, "<target>: <step>"
    // All lines of the report in order, events included. The numbers of "@step" count the plan's
    // entries that run, started or not: a scrub put off as it starts uses up number 1, so device
    // stats is "@step 2 2". A scrub the plan already skipped is not counted, and device stats is
    // then "@step 1 1".
    std::vector<std::string> lines;
    // Can be worse than the summary line shows: a skipped step whose waiting could not be recorded
    // gives StepFailed beside "0 failed". A failed step also outweighs a problem found, as in the
    // row with one problem and two failures.
    int exitCode;
};

// The UUIDs name the state and lock files, such as "fs-aaaa-1111.lock", and stand in the finding
// events. They must differ, or what is put in the way of the pool would also hit the others.
const std::string kPoolUuid = "aaaa-1111", kHomeUuid = "cccc-3333", kUnmountedUuid = "bbbb-2222",
                  kHostileUuid = "dddd-4444";
// Carries everything that could pass for the report's own syntax: spaces, brackets, "@finding" and
// an equals sign. The slash makes it two path parts, which does no harm, as nothing is created
// under this name.
const std::string kHostileName = "A: error record problem found (x) @finding damage / - scrub count=1";
// In an event, fields are parted by spaces and figures written as name=value, so these two
// characters appear as octal escapes: a space as \040, the equals sign as \075. The closing
// "\\0751" is therefore "=" followed by the name's own "1". The other characters, "@" and the
// slash included, stay as they are.
const std::string kHostileField =
    "A:\\040error\\040record\\040problem\\040found\\040(x)\\040@finding\\040damage\\040/"
    "\\040-\\040scrub\\040count\\0751";

// An end with every default: done, no text and no finding. Its line then has no brackets, as in
// "{pool}: trim done".
const Ends kDone{};

// The table is built once, at the first call, and lives to the end of the program. The data
// function and the test can therefore pass a plain index between them and hold references to a
// row.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {.name = "every kind of entry: left out with and without a line, skipped, run",
         .plan = {{Fs::Home, Planned::LeftOutPseudo, StepKind::Count, "",
                   "pseudo filesystem: no block device under it"},
                  {Fs::Home, Planned::LeftOut, StepKind::Count, "", "excluded by the config"},
                  {Fs::Pool, Planned::Skipped, StepKind::Count, "scrub", "last scrub 2026-12-01 10:00, next after x"},
                  runs(Fs::Pool, StepKind::BtrfsDeviceStats)},
         .ends = {{Outcome::Done, "no errors"}},
         .ran = {"{pool}: device stats"},
         .lines = {"{home}: skipped (excluded by the config)",
                   "{pool}: scrub skipped (last scrub 2026-12-01 10:00, next after x)", "@step 1 1 device stats {pool}",
                   "@busy", "{pool}: device stats done (no errors)",
                   "Summary: 1 done, 2 skipped, 0 problems found, 0 failed; 1 pseudo filesystem is not shown"},
         .exitCode = 0},
        {.name = "with details a filesystem left out without a line gets one",
         .details = true,
         .plan = {{Fs::Home, Planned::LeftOutNotIncluded, StepKind::Count, "",
                   "not included in the config, and the automatic choice is off"}},
         .ends = {},
         .ran = {},  // nothing runs
         .lines = {"{home}: skipped (not included in the config, and the automatic choice is off)",
                   "Summary: 0 done, 1 skipped, 0 problems found, 0 failed"},
         .exitCode = 0},

        // ---- findings ----
        {.name = "each problem is a finding of its kind with its figures, a clean step none",
         .plan = {runs(Fs::Pool, StepKind::BtrfsDeviceStats), runs(Fs::Pool, StepKind::BtrfsScrub),
                  runs(Fs::Home, StepKind::Ext4ErrorRecord)},
         .ends = {{Outcome::ProblemFound,
                   "3 new device errors, 5 in all",
                   StopReason::None,
                   false,
                   FindingKind::RecordedErrors,
                   {{"errors", "5"}, {"new", "3"}}},
                  {Outcome::ProblemFound,
                   "16 uncorrectable errors",
                   StopReason::None,
                   false,
                   FindingKind::Damage,
                   {{"count", "16"}, {"files", "2"}}},
                  {Outcome::Done, "no errors recorded"}},
         .ran = {"{pool}: device stats", "{pool}: scrub", "{home}: error record"},
         .lines = {"@step 1 3 device stats {pool}", "@busy",
                   "{pool}: device stats problem found (3 new device errors, 5 in all)",
                   "@finding errors {pool} aaaa-1111 device\\040stats errors=5 new=3", "@step 2 3 scrub {pool}",
                   "@busy", "{pool}: scrub problem found (16 uncorrectable errors)",
                   "@finding damage {pool} aaaa-1111 scrub count=16 files=2", "@step 3 3 error record {home}", "@busy",
                   "{home}: error record done (no errors recorded)",
                   "Summary: 1 done, 0 skipped, 2 problems found, 0 failed"},
         .exitCode = ExitCode::ProblemFound},
        {.name = "a mount left out whose name reads as a finding finds nothing, with details or without",
         .details = true,
         .plan = {{Fs::Hostile, Planned::LeftOutNotIncluded, StepKind::Count, "",
                   "not included in the config, and the automatic choice is off"},
                  {Fs::Hostile, Planned::LeftOutPseudo, StepKind::Count, "", "pseudo filesystem"},
                  {Fs::Hostile, Planned::LeftOut, StepKind::Count, "", "excluded by the config"}},
         .ends = {},
         .ran = {},  // nothing runs
         .lines = {"{hostile}: skipped (not included in the config, and the automatic choice is off)",
                   "{hostile}: skipped (pseudo filesystem)", "{hostile}: skipped (excluded by the config)",
                   "Summary: 0 done, 3 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},
        {.name = "a filesystem whose name reads as a finding has its own finding, its target escaped",
         .plan = {runs(Fs::Hostile, StepKind::Ext4ErrorRecord)},
         .ends = {{Outcome::ProblemFound,
                   "1 error recorded",
                   StopReason::None,
                   false,
                   FindingKind::RecordedErrors,
                   {{"errors", "1"}}}},
         .ran = {"{hostile}: error record"},
         .lines = {"@step 1 1 error record {hostile}", "@busy",
                   "{hostile}: error record problem found (1 error recorded)",
                   "@finding errors {hostile-field} dddd-4444 error\\040record errors=1",
                   "Summary: 0 done, 0 skipped, 1 problem found, 0 failed"},
         .exitCode = ExitCode::ProblemFound},

        // ---- the state not kept ----
        {.name = "a state that cannot be kept fails a done step and is told after a finding",
         .folder = Folder::FolderInPlaceOfTheStateWrite,
         .gone = {"result.device-stats.", "result.scrub.", "result.trim.", "problem-found = yes"},
         .plan = {runs(Fs::Pool, StepKind::BtrfsDeviceStats), runs(Fs::Pool, StepKind::BtrfsScrub),
                  runs(Fs::Pool, StepKind::Trim), runs(Fs::Home, StepKind::Ext4ErrorRecord)},
         .ends = {{Outcome::Done, "no errors"},
                  {Outcome::ProblemFound,
                   "2 errors corrected",
                   StopReason::None,
                   false,
                   FindingKind::Damage,
                   {{"count", "2"}}},
                  {Outcome::Failed, "fstrim failed, exit code 1"},
                  {Outcome::Done, ""}},
         .ran = {"{pool}: device stats", "{pool}: scrub", "{pool}: trim", "{home}: error record"},
         .lines = {"@step 1 4 device stats {pool}", "@busy",
                   "{pool}: device stats failed (no errors; its state could not be kept: {state}: cannot write: "
                   "Is a directory)",
                   // The finding is the step's result as its line gives it: a done step that could not keep its state
                   // has failed.
                   "@finding failed {pool} aaaa-1111 device\\040stats", "@step 2 4 scrub {pool}", "@busy",
                   "{pool}: scrub problem found (2 errors corrected; its state could not be kept: {state}: cannot "
                   "write: Is a directory)",
                   "@finding damage {pool} aaaa-1111 scrub count=2",
                   // A failed step is told as it failed: the state adds nothing to it.
                   "@step 3 4 trim {pool}", "@busy", "{pool}: trim failed (fstrim failed, exit code 1)",
                   "@finding failed {pool} aaaa-1111 trim",
                   // Another filesystem's state is kept as ever.
                   "@step 4 4 error record {home}", "@busy", "{home}: error record done",
                   "Summary: 1 done, 0 skipped, 1 problem found, 2 failed"},
         .exitCode = ExitCode::StepFailed},

        {.name = "a step not run whose state cannot be kept fails the run",
         .folder = Folder::FolderInPlaceOfTheStateWrite,
         .power = {PowerSource::Battery},
         .plan = {{Fs::Pool, Planned::Skipped, StepKind::Count, "scrub",
                   "on battery power: heavy steps run on mains only", NotRun::Waiting},
                  runs(Fs::Pool, StepKind::BtrfsScrub)},
         .ends = {},
         .ran = {},  // nothing runs
         .lines = {"{pool}: scrub skipped (on battery power: heavy steps run on mains only)",
                   "{pool}: scrub skipped (on battery power: heavy steps run on mains only)",
                   "Summary: 0 done, 2 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::StepFailed},

        {.name = "a step not run whose lock cannot be taken fails the run",
         .folder = Folder::FolderInPlaceOfTheLock,
         .plan = {{Fs::Pool, Planned::Skipped, StepKind::Count, "scrub",
                   "on battery power: heavy steps run on mains only", NotRun::Waiting}},
         .ends = {},
         .ran = {},  // nothing runs
         .lines = {"{pool}: scrub skipped (on battery power: heavy steps run on mains only)",
                   "Summary: 0 done, 1 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::StepFailed},

        // ---- a run stopped ----
        {.name = "a signal during a step stops the run before its later steps",
         .kept = {"result.scrub.not-run = waiting stopped before its end; it goes on at the next check"},
         .gone = {"result.device-stats."},
         .plan = {runs(Fs::Pool, StepKind::BtrfsScrub),
                  runs(Fs::Pool, StepKind::BtrfsDeviceStats),
                  {Fs::Home, Planned::Skipped, StepKind::Count, "trim", "mounted with discard: trimmed as it goes"},
                  runs(Fs::Home, StepKind::Ext4ErrorRecord)},
         .ends = {{Outcome::Stopped, "goes on next run", StopReason::Signal, true}},
         .ran = {"{pool}: scrub"},
         .lines = {"@step 1 3 scrub {pool}", "@busy", "{pool}: scrub stopped (goes on next run)",
                   "@finding stopped {pool} aaaa-1111 scrub",
                   // The steps the stop left unstarted are no findings.
                   "{pool}: device stats skipped (the run was stopped)",
                   "{home}: trim skipped (mounted with discard: trimmed as it goes)",
                   "{home}: error record skipped (the run was stopped)",
                   "Summary: 0 done, 3 skipped, 0 problems found, 0 failed, 1 stopped"},
         .exitCode = ExitCode::Stopped},
        {.name = "a signal as a step ends stops the run before the next one",
         .plan = {runs(Fs::Pool, StepKind::BtrfsDeviceStats), runs(Fs::Home, StepKind::Ext4ErrorRecord)},
         .ends = {{Outcome::Done, "no errors", StopReason::None, true}},
         .ran = {"{pool}: device stats"},
         .lines = {"@step 1 2 device stats {pool}", "@busy", "{pool}: device stats done (no errors)",
                   "{home}: error record skipped (the run was stopped)",
                   "Summary: 1 done, 1 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::Stopped},

        // ---- the memory bound ----
        {.name = "a tool ended by the kernel at the memory bound stops its step and the run, the finding kept",
         .poolDamaged = true,
         .memoryEvents = true,
         .kept = {"problem-found = yes", "result.scrub.outcome = problem found",
                  "result.scrub.not-run = waiting stopped at the job's memory bound; it goes on at the next check"},
         .plan = {runs(Fs::Pool, StepKind::BtrfsScrub), runs(Fs::Pool, StepKind::BtrfsDeviceStats)},
         .ends = {{.outcome = Outcome::Failed, .text = "btrfs scrub ended by signal 9", .oomKill = true}},
         .ran = {"{pool}: scrub"},
         .lines = {"@step 1 2 scrub {pool}", "@busy", "{pool}: scrub stopped (memory bound)",
                   "@finding stopped {pool} aaaa-1111 scrub", "{pool}: device stats skipped (the run was stopped)",
                   "Summary: 0 done, 1 skipped, 0 problems found, 0 failed, 1 stopped"},
         .exitCode = ExitCode::Stopped},
        {.name = "a problem found by a step that met the memory bound is still told",
         .memoryEvents = true,
         .plan = {runs(Fs::Home, StepKind::Ext4ErrorRecord)},
         .ends = {{.outcome = Outcome::ProblemFound,
                   .text = "1 error recorded",
                   .kind = FindingKind::RecordedErrors,
                   .figures = {{"errors", "1"}},
                   .oomKill = true}},
         .ran = {"{home}: error record"},
         .lines = {"@step 1 1 error record {home}", "@busy", "{home}: error record problem found (1 error recorded)",
                   "@finding errors {home} cccc-3333 error\\040record errors=1",
                   "Summary: 0 done, 0 skipped, 1 problem found, 0 failed"},
         .exitCode = ExitCode::ProblemFound},
        {.name = "an allocation of the engine's that fails stops its step at the memory bound",
         .tool = Tool::Optimise,
         .plan = {runs(Fs::Home, StepKind::Ext4Defrag), runs(Fs::Pool, StepKind::Trim)},
         .ends = {{.badAlloc = true}},
         .ran = {"{home}: defragment"},
         .lines = {"@step 1 2 defragment {home}", "@busy", "{home}: defragment stopped (memory bound)",
                   "@finding stopped {home} cccc-3333 defragment", "{pool}: trim skipped (the run was stopped)",
                   "Summary: 0 done, 1 skipped, 0 problems found, 0 failed, 1 stopped"},
         .exitCode = ExitCode::Stopped},
        {.name = "without memory events a tool the kernel ended is a failed step",
         .plan = {runs(Fs::Pool, StepKind::BtrfsDeviceStats), runs(Fs::Home, StepKind::Ext4ErrorRecord)},
         .ends = {{.outcome = Outcome::Failed, .text = "btrfs ended by signal 9", .oomKill = true}, kDone},
         .ran = {"{pool}: device stats", "{home}: error record"},
         .lines = {"@step 1 2 device stats {pool}", "@busy", "{pool}: device stats failed (btrfs ended by signal 9)",
                   "@finding failed {pool} aaaa-1111 device\\040stats", "@step 2 2 error record {home}", "@busy",
                   "{home}: error record done", "Summary: 1 done, 0 skipped, 0 problems found, 1 failed"},
         .exitCode = ExitCode::StepFailed},

        // ---- the locks ----
        {.name = "a lock that cannot be taken fails its steps, not the others",
         .folder = Folder::FolderInPlaceOfTheLock,
         .plan = {runs(Fs::Pool, StepKind::BtrfsDeviceStats), runs(Fs::Home, StepKind::Ext4ErrorRecord)},
         .ends = {kDone},
         .ran = {"{home}: error record"},
         .lines = {"{pool}: device stats failed (cannot open fs-aaaa-1111.lock in the private state folder: Is a "
                   "directory)",
                   "@finding failed {pool} aaaa-1111 device\\040stats", "@step 2 2 error record {home}", "@busy",
                   "{home}: error record done", "Summary: 1 done, 0 skipped, 0 problems found, 1 failed"},
         .exitCode = ExitCode::StepFailed},
        {.name = "a check that finds another engine at work has not checked",
         .folder = Folder::LockHeldByAnotherEngine,
         .plan = {runs(Fs::Pool, StepKind::BtrfsDeviceStats), runs(Fs::Pool, StepKind::BtrfsScrub),
                  runs(Fs::Home, StepKind::Ext4ErrorRecord)},
         .ends = {kDone},
         .ran = {"{home}: error record"},
         .lines = {"{pool}: device stats skipped (another engine is working on this filesystem; not checked)",
                   "@finding not-checked {pool} aaaa-1111 device\\040stats reason=busy",
                   "{pool}: scrub skipped (another engine is working on this filesystem; not checked)",
                   "@finding not-checked {pool} aaaa-1111 scrub reason=busy", "@step 3 3 error record {home}", "@busy",
                   "{home}: error record done",
                   "Summary: 1 done, 2 skipped, 0 problems found, 0 failed, 2 not checked"},
         .exitCode = ExitCode::StepFailed},
        {.name = "the optimiser leaves a filesystem another engine works on alone",
         .tool = Tool::Optimise,
         .folder = Folder::LockHeldByAnotherEngine,
         .plan = {runs(Fs::Pool, StepKind::Trim)},
         .ends = {},
         .ran = {},  // nothing runs
         .lines = {"{pool}: trim skipped (another engine is working on this filesystem)",
                   "Summary: 0 done, 1 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},

        // ---- the battery ----
        {.name = "on battery as it starts a heavy step does not, a light one does",
         .power = {PowerSource::Battery},
         .plan = {runs(Fs::Pool, StepKind::BtrfsScrub), runs(Fs::Pool, StepKind::BtrfsDeviceStats)},
         .ends = {kDone},
         .ran = {"{pool}: device stats"},
         .lines = {"{pool}: scrub skipped (on battery power: heavy steps run on mains only)",
                   "@step 2 2 device stats {pool}", "@busy", "{pool}: device stats done",
                   "Summary: 1 done, 1 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},
        // What a check found stays until a step looks again and finds it clean.
        {.name = "a check on battery keeps the damage the scrub that waits found before",
         .power = {PowerSource::Battery},
         .poolDamaged = true,
         .kept = {"problem-found = yes", "damage = 1 1 1000 new", "result.scrub.outcome = problem found",
                  "result.scrub.text = damage found: 1 block", "result.scrub.when = 1000",
                  "result.scrub.not-run = waiting on battery power: the scrub waits for mains power"},
         .plan = {{Fs::Pool, Planned::Skipped, StepKind::Count, "scrub",
                   "on battery power: the scrub waits for mains power", NotRun::Waiting},
                  runs(Fs::Pool, StepKind::BtrfsDeviceStats)},
         .ends = {{Outcome::Done, "no new device errors since the last complete scrub"}},
         .ran = {"{pool}: device stats"},
         .lines = {"{pool}: scrub skipped (on battery power: the scrub waits for mains power)",
                   "@step 1 1 device stats {pool}", "@busy",
                   "{pool}: device stats done (no new device errors since the last complete scrub)",
                   "Summary: 1 done, 1 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},
        {.name = "the battery as the scrub starts keeps the finding as well",
         .power = {PowerSource::Battery},
         .poolDamaged = true,
         .kept = {"problem-found = yes", "damage = 1 1 1000 new", "result.scrub.outcome = problem found",
                  "result.scrub.not-run = waiting on battery power: heavy steps run on mains only"},
         .plan = {runs(Fs::Pool, StepKind::BtrfsScrub), runs(Fs::Pool, StepKind::BtrfsDeviceStats)},
         .ends = {kDone},
         .ran = {"{pool}: device stats"},
         .lines = {"{pool}: scrub skipped (on battery power: heavy steps run on mains only)",
                   "@step 2 2 device stats {pool}", "@busy", "{pool}: device stats done",
                   "Summary: 1 done, 1 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},
        {.name = "a scrub stopped at its budget keeps the finding, and goes on next check",
         .poolDamaged = true,
         .kept = {"problem-found = yes", "result.scrub.outcome = problem found",
                  "result.scrub.not-run = waiting stopped at its budget; it goes on at the next check"},
         .plan = {runs(Fs::Pool, StepKind::BtrfsScrub), runs(Fs::Pool, StepKind::BtrfsDeviceStats)},
         .ends = {{Outcome::Done, "partial, goes on next run", StopReason::Deadline}, kDone},
         .ran = {"{pool}: scrub", "{pool}: device stats"},
         .lines = {"@step 1 2 scrub {pool}", "@busy", "{pool}: scrub done (partial, goes on next run)",
                   "@step 2 2 device stats {pool}", "@busy", "{pool}: device stats done",
                   "Summary: 2 done, 0 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},
        {.name = "a check whose steps all looked and found nothing clears the finding",
         .poolDamaged = true,
         .kept = {"problem-found = no", "result.scrub.outcome = done"},
         // The damage record is the scrub step's own to clear (the test's step runner does not).
         .gone = {"result.scrub.not-run = ", "problem-found = yes"},
         .plan = {runs(Fs::Pool, StepKind::BtrfsScrub), runs(Fs::Pool, StepKind::BtrfsDeviceStats)},
         .ends = {{Outcome::Done, "no errors found"}, kDone},
         .ran = {"{pool}: scrub", "{pool}: device stats"},
         .lines = {"@step 1 2 scrub {pool}", "@busy", "{pool}: scrub done (no errors found)",
                   "@step 2 2 device stats {pool}", "@busy", "{pool}: device stats done",
                   "Summary: 2 done, 0 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},
        {.name = "the mains gone during a heavy step leave it done in part, and the next heavy one unstarted",
         .tool = Tool::Optimise,
         .power = {PowerSource::Mains, PowerSource::Battery},
         .plan = {runs(Fs::Home, StepKind::Ext4Defrag), runs(Fs::Pool, StepKind::BtrfsBalance),
                  runs(Fs::Pool, StepKind::Trim)},
         .ends = {kDone, kDone},
         .ran = {"{home}: defragment", "{pool}: trim"},
         .lines = {"@step 1 3 defragment {home}", "@busy", "{home}: defragment done (partial, goes on next run)",
                   "{pool}: consolidate free space skipped (on battery power: heavy steps run on mains only)",
                   "@step 3 3 trim {pool}", "@busy", "{pool}: trim done",
                   "Summary: 2 done, 1 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},
        {.name = "with mains-only off a heavy step runs on battery to its end",
         .mainsOnly = false,
         .power = {PowerSource::Battery},
         .plan = {runs(Fs::Pool, StepKind::BtrfsScrub)},
         .ends = {{Outcome::Done, "no errors"}},
         .ran = {"{pool}: scrub"},
         .lines = {"@step 1 1 scrub {pool}", "@busy", "{pool}: scrub done (no errors)",
                   "Summary: 1 done, 0 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},

        // ---- a device taken since the plan ----
        {.name = "a device opened by someone since the plan is not checked",
         .deviceTaken = true,
         .plan = {runs(Fs::Unmounted, StepKind::E2fsckReadOnly), runs(Fs::Home, StepKind::Ext4ErrorRecord)},
         .ends = {kDone},
         .ran = {"{home}: error record"},
         .lines = {"{sdb1}: read-only check skipped (in use: it cannot be opened exclusively)",
                   "@step 2 2 error record {home}", "@busy", "{home}: error record done",
                   "Summary: 1 done, 1 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},
        {.name = "a device gone since the plan is not checked",
         .realDeviceCheck = true,
         .plan = {runs(Fs::Unmounted, StepKind::E2fsckReadOnly)},
         .ends = {},
         .ran = {},  // nothing runs
         .lines = {"{sdb1}: read-only check skipped (in use: it cannot be opened exclusively)",
                   "Summary: 0 done, 1 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},
        {.name = "a device still free is checked",
         .plan = {runs(Fs::Unmounted, StepKind::E2fsckReadOnly)},
         .ends = {{Outcome::Done, "clean"}},
         .ran = {"{sdb1}: read-only check"},
         .lines = {"@step 1 1 read-only check {sdb1}", "@busy", "{sdb1}: read-only check done (clean)",
                   "Summary: 1 done, 0 skipped, 0 problems found, 0 failed"},
         .exitCode = ExitCode::AllDone},
    };
    return table;
}

// Turns the marks of an expected line into paths, for example "{home}: error record done" into
// "<dir>/home: error record done". The folder's name is put in unescaped even before
// kHostileField, so it must not hold a space or another character that events escape.
std::string filled(std::string text, const std::string& dir) {
    // The closing brace is part of each mark, so "{hostile}" is not found inside "{hostile-field}"
    // and the order of the list does not matter.
    const std::pair<std::string, std::string> marks[] = {{"{state}", dir + "/state"},
                                                         {"{pool}", dir + "/pool"},
                                                         {"{home}", dir + "/home"},
                                                         {"{sdb1}", dir + "/sdb1"},
                                                         {"{hostile-field}", dir + "/" + kHostileField},
                                                         {"{hostile}", dir + "/" + kHostileName}};
    // Searches from the start again after each replacement, so a mark that occurs twice in a line
    // is filled twice. It ends only because no value contains its own mark.
    for (const auto& [mark, value] : marks)
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
}

// Gives a mounted filesystem whose mount entry, target list and device agree with each other. An
// unmounted one is made from it by the caller, which takes the mount away again.
Filesystem mounted(const std::string& target, const std::string& type, const std::string& device,
                   const std::string& uuid) {
    Filesystem filesystem;
    MountEntry mount;
    mount.source = device;
    mount.target = target;
    mount.fsType = type;
    filesystem.mount = mount;
    filesystem.mountTargets = {target};
    filesystem.device.devicePath = device;
    filesystem.device.isBlockDevice = true;
    // Set beside the mount's own type, so that the type is still known once the mount has been
    // removed.
    filesystem.fsType = type;
    filesystem.facts.uuid = uuid;
    return filesystem;
}

// Sends stdout, where the report writes each line besides its file, nowhere while it lives.
class QuietStdout {
public:
    // The descriptor is saved before the body runs. The flush comes before the switch, so that
    // output still in the buffer goes to the real stdout and is not lost with the report's.
    QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        // If the null device cannot be opened, stdout simply stays as it was: the run is noisier,
        // but the test reads the report from its file and gives the same result.
        if (std::FILE* null = std::fopen("/dev/null", "w")) {
            ::dup2(::fileno(null), STDOUT_FILENO);
            // Closes only the stream's own descriptor; the copy that dup2 made as stdout stays
            // open.
            std::fclose(null);
        }
    }
    // Putting the saved descriptor back also closes the null device's copy on stdout. After that
    // the duplicate is no longer needed and is closed, so a run over the whole table does not pile
    // up descriptors.
    ~QuietStdout() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    // A copy would own the same descriptor, and the second destructor would restore from and close
    // a number that is already closed or used for something else.
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    // A duplicate of the real stdout, owned by this object from construction until the destructor
    // closes it.
    int saved_;
};

// As string lists, QCOMPARE can name the first place where two runs differ and show both texts
// there, which it cannot do for a vector of std::string.
QStringList qLines(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) list << QString::fromStdString(line);
    return list;
}

}  // namespace

// A data-driven test: Qt Test calls linesAndExitCode once for each row that linesAndExitCode_data
// adds. Each call builds its own folder, plan and RunMachine, lets runSteps work through the plan,
// and then compares the report, the steps started, the exit code and the pool's state. No row sees
// anything of the one before.
class TestRunSteps : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds this by its suffix and calls it before linesAndExitCode. Only the index
    // travels through the data column, so Row need not be made known to Qt's type system.
    void linesAndExitCode_data() {
        QTest::addColumn<int>("index");
        for (std::size_t index = 0; index < rows().size(); ++index)
            QTest::newRow(rows()[index].name) << static_cast<int>(index);
    }

    void linesAndExitCode() {
        QFETCH(int, index);
        const Row& row = rows()[static_cast<std::size_t>(index)];
        // Declared first and so destroyed last: the folder is removed only after the lock holder
        // and the report file below are gone.
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const std::string dir = temporary.path().toStdString();
        const std::string stateDir = dir + "/state";
        QVERIFY(QDir().mkpath(QString::fromStdString(stateDir)));

        // In the order of Fs, whose values are used as indexes here; a new value needs its
        // filesystem at the same place. The steps keep pointers to these elements, so the vector
        // must not grow once they are built.
        std::vector<Filesystem> filesystems = {
            mounted(dir + "/pool", "btrfs", "/dev/sdb1", kPoolUuid),
            mounted(dir + "/home", "ext4", "/dev/sda2", kHomeUuid),
            mounted(dir + "/sdb1", "ext4", dir + "/sdb1", kUnmountedUuid),
            mounted(dir + "/" + kHostileName, "ext4", "/dev/sdc1", kHostileUuid),
        };
        // Index 2 is Fs::Unmounted. Without a mount its steps are named by the device path, which
        // is what "{sdb1}" stands for in the rows.
        filesystems[2].mount.reset();
        filesystems[2].mountTargets.clear();

        std::vector<PlannedStep> steps;
        for (const Entry& entry : row.plan) {
            const Filesystem& filesystem = filesystems[static_cast<std::size_t>(entry.fs)];
            PlannedStep step;
            step.target = filesystem.mount ? filesystem.mount->target : filesystem.device.devicePath;
            step.planned = entry.planned;
            step.kind = entry.kind;
            step.name = entry.planned == Planned::Runs ? stepName(entry.kind) : entry.name;
            step.reason = entry.reason;
            step.notRun = entry.notRun;
            step.uuid = filesystem.facts.uuid;
            // Points at the element in the vector, not at a copy. The step runner later compares
            // this address with the filesystem it is given.
            step.filesystem = &filesystem;
            steps.push_back(step);
        }

        // Made in every row but takes a lock in one only. It is declared outside the switch so
        // that it outlives the call of runSteps; inside the case, the lock's holder would be gone
        // before the run began.
        FilesystemLocks anotherEngine(stateDir);
        switch (row.folder) {
        case Folder::AsItIs: break;
        case Folder::FolderInPlaceOfTheStateWrite:
            // The temporary name the state is written under, for example
            // ".fs-aaaa-1111.state.new", is taken by a folder. The expected lines then carry the
            // error "cannot write: Is a directory".
            QVERIFY(QDir().mkpath(QString::fromStdString(stateDir + "/.fs-" + kPoolUuid + ".state.new")));
            break;
        case Folder::FolderInPlaceOfTheLock:
            // The lock files lie in the subfolder "private", which mkpath creates along with the
            // folder that stands in the lock's place.
            QVERIFY(QDir().mkpath(QString::fromStdString(stateDir + "/private/fs-" + kPoolUuid + ".lock")));
            break;
        case Folder::LockHeldByAnotherEngine: {
            // Two checks, because take can go wrong in two ways: an error, or an answer other than
            // Taken. Either would leave the lock free and the row would test nothing.
            const Result<LockResult> taken = anotherEngine.take(kPoolUuid);
            QVERIFY2(taken, taken.message().c_str());
            QCOMPARE(int(*taken), int(LockResult::Taken));
            break;
        }
        }

        // Written to the folder only, before the run. The map of states given to runSteps starts
        // empty, so whatever of this finding is still there afterwards was read from the file and
        // kept.
        if (row.poolDamaged) {
            FilesystemState damaged;
            damaged.problemFound = true;
            // Formatted, this is the line "damage = 1 1 1000 new" that the rows expect to find
            // unchanged after a check whose scrub did not run.
            damaged.damage = Damage{1, 1, 1000, DamageChange::New};
            // Filed under the step's name, which is why the rows look for keys that start with
            // "result.scrub.".
            StepRecord& scrub = damaged.results["scrub"];
            // A fixed time, so that a row can tell whether the record was touched: a scrub that
            // only waits must leave "result.scrub.when = 1000" as it is.
            scrub.run = scrub.when = 1000;
            scrub.outcome = Outcome::ProblemFound;
            scrub.text = "damage found: 1 block that cannot be corrected, in 1 file";
            QVERIFY(written(writeState(stateDir, kPoolUuid, damaged)));
        }

        // This and the variables below are captured by reference in the machine's functions, so
        // they must stay alive and in place until runSteps returns.
        bool stopFlag = false;
        std::deque<PowerSource> power(row.power.begin(), row.power.end());
        std::deque<Ends> ends(row.ends.begin(), row.ends.end());
        std::vector<std::string> ran, devicesAsked;
        RunMachine machine;
        machine.power = [&power] {
            const PowerSource now = power.front();
            // The last value is never removed, so it answers every later read and front always has
            // something to give.
            if (power.size() > 1) power.pop_front();
            return now;
        };
        machine.stopAsked = [&stopFlag] { return stopFlag; };
        // Never this machine's own cgroup, whose count another program's end may change.
        std::optional<std::uint64_t> oomKills;
        // The starting count is 3, and a step with oomKill raises it to 4 while it runs. Left
        // empty in the other rows, it means that there are no memory events to read.
        if (row.memoryEvents) oomKills = 3;
        machine.oomKills = [&oomKills] { return oomKills; };
        // Otherwise the machine's function stays as RunMachine sets it up, and the run asks the
        // engine's own check.
        if (!row.realDeviceCheck)
            machine.deviceStillFree = [&](const std::string& device) {
                // Noted even when the answer is no, for the check at the end that the run asked
                // about the unmounted device and no other.
                devicesAsked.push_back(device);
                return !row.deviceTaken;
            };
        // Stands in for the real steps. The order inside matters: the call is noted, its end
        // taken, the stop question asked, and only then do the flag, the kill count and the
        // exception take effect, as things that happen while the step works. A mistake in the row
        // or the call is returned as a failed step, whose text then shows up in the comparison of
        // the lines, since QVERIFY cannot return from a function that gives a value.
        machine.stepRunner = [&](StepKind kind, StepContext& context) -> StepResult {
            ran.push_back(context.step.target + ": " + stepName(kind));
            // Compares addresses, so an equal copy of the filesystem would not pass: the context
            // must refer to the very object that the plan points at.
            if (context.step.kind != kind || &context.filesystem != context.step.filesystem)
                return {Outcome::Failed, "the runner was given another step than the plan's"};
            if (ends.empty()) return {Outcome::Failed, "the row gives no end for this step"};
            const Ends end = ends.front();
            ends.pop_front();
            // The end has already been taken, so a row must give one even for a step that stops
            // here. In the row where the mains go, the defragment uses up a kDone, but its line
            // reads "partial, goes on next run" from stoppedResult.
            if (const StopReason stop = context.shouldStop(); stop != StopReason::None) return stoppedResult(stop);
            // Later than the question above, so a step that ends as Done stays done. The run then
            // finds the flag before the next step, skips it with "the run was stopped" and exits
            // with Stopped.
            if (end.signalArrives) stopFlag = true;
            if (end.oomKill && oomKills) ++*oomKills;
            if (end.badAlloc) throw std::bad_alloc();
            StepResult result{end.outcome, end.text, end.stopped};
            result.problemKind = end.kind;
            // Added in the row's order, which the event keeps: errors 5 and new 3 become "errors=5
            // new=3".
            for (const auto& [name, value] : end.figures) result.withFigure(name, value);
            return result;
        };

        RunSettings settings;
        settings.stateDir = stateDir;
        settings.mainsOnly = row.mainsOnly;
        settings.tool = row.tool;
        settings.details = row.details;
        // Empty at the start, so the run has to get any earlier state from the state folder.
        std::map<std::string, FilesystemState> states;

        const std::string reportPath = dir + "/report";
        int exitCode = -1;
        {
            // The report and the silenced stdout live only in this block. Both are gone before the
            // file is read, and messages from the comparisons below reach the real stdout again.
            Report report(true, row.details);
            const Result<void> opened = report.openFile(reportPath);
            QVERIFY2(opened, opened.message().c_str());
            // Comes after the check that the file was opened, so that a failure there is still
            // printed.
            const QuietStdout quiet;
            exitCode = runSteps(steps, settings, states, report, machine);
        }

        QFile file(QString::fromStdString(reportPath));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // From here on this name is the list of lines and hides the helper function of the same
        // name.
        QStringList written = QString::fromUtf8(file.readAll()).split('\n');
        // A file that ends in a line break leaves an empty last piece after the split. Taking it
        // off and comparing it proves that the last line was complete. An empty file gives one
        // empty piece as well, so there is always something to take.
        QCOMPARE(written.takeLast(), QString());
        std::vector<std::string> lines, expectedRan;
        // The rows can only hold marks, because the folder's name is not known until the test
        // runs.
        for (const std::string& line : row.lines) lines.push_back(filled(line, dir));
        for (const std::string& step : row.ran) expectedRan.push_back(filled(step, dir));
        // The first comparison that fails ends the row. The lines come first, as they hold the
        // engine's own account of what went wrong.
        QCOMPARE(written, qLines(lines));
        QCOMPARE(qLines(ran), qLines(expectedRan));
        QCOMPARE(exitCode, row.exitCode);
        // The counterpart of the runner's failure on a missing end: together they tie the number
        // of ends to the number of steps started.
        QVERIFY2(ends.empty(), "a step the row gives an end for was never run");
        // Read back and formatted anew, so the rows are compared with the form formatState gives
        // and not with the bytes of the file. Only the pool's state is looked at; kept and gone
        // say nothing about the other filesystems.
        const QString poolState = QString::fromStdString(formatState(readState(stateDir, kPoolUuid).state));
        // On a failure the whole state is printed, since the missing text alone would not show
        // what stands there in its place.
        for (const std::string& line : row.kept)
            QVERIFY2(poolState.contains(QString::fromStdString(line)), qPrintable(poolState));
        for (const std::string& text : row.gone)
            QVERIFY2(!poolState.contains(QString::fromStdString(text)), qPrintable(poolState));
        // Only a step on an unmounted device asks whether its device is still free.
        for (const std::string& device : devicesAsked)
            QCOMPARE(QString::fromStdString(device), QString::fromStdString(dir + "/sdb1"));
    }
};

// Runs the test under QCoreApplication, so no display is needed. The generated file included after
// it holds the meta-object code that Q_OBJECT needs for a class defined in a source file.
QTEST_GUILESS_MAIN(TestRunSteps)
#include "test_run_steps.moc"
