#pragma once

// The engine's stdout lines, in the one form that the stand-ins, the progress
// window and the report file all read. Every function gives one line without
// its newline; a line never holds a control byte, whatever a mount point or a
// tool's output holds, so one line is always one report line.

#include "model/Model.h"
#include "model/StepTraits.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace disks {

// The mount point or device path as the kernel's mountinfo writes it: backslash
// and every byte below 0x20 or 0x7f as \ooo, blanks kept; and, since a label or
// a mount point is anyone's text, the C1 controls U+0080 to U+009F, the bidi
// controls U+202A to U+202E and U+2066 to U+2069 and invalid UTF-8 byte by byte
// as \ooo too.
std::string escapeTarget(const std::string& target);

// Undoes escapeTarget for what the engine kept itself: each "\ooo" back to
// its byte; a backslash not followed by three octal digits stays as it is.
std::string unescapeTarget(const std::string& text);

// Free text (a figure, a reason, a tool's line) made safe for one line: the
// same escapes as escapeTarget but for the backslash, everything else kept.
std::string oneLine(const std::string& text);

// The text for a step that stopped at its budget; with Outcome::Done it gives
// "done (partial, goes on next run)".
inline constexpr const char* kPartialText = "partial, goes on next run";
// The text of a step that met the job's memory bound; with Outcome::Stopped
// it gives "stopped (memory bound)". The stand-ins say it too, for a job that
// systemd ended at its bound before the engine could.
inline constexpr const char* kMemoryBoundText = "memory bound";

// The outcome as the lines give it: "done", "skipped", "problem found", "failed", "stopped".
std::string outcomeWord(Outcome outcome);

// "<target>: <step> done (<text>)", "... skipped (<text>)", "... problem found (<text>)",
// "... failed (<text>)", "... stopped (<text>)"; an empty text leaves out the brackets.
std::string stepLine(const std::string& target, const std::string& step, Outcome outcome, const std::string& text);

// A gate that leaves out the whole filesystem: "<target>: skipped (<reason>)".
std::string skipLine(const std::string& target, const std::string& reason);

// A tool's own line, shown with /DETAILED: four blanks, then the line.
std::string detailLine(const std::string& toolLine);

struct Counts {
    int done = 0, skipped = 0, problems = 0, failed = 0, stopped = 0;
    int notChecked = 0;  // of the skipped: checks that could not look at their filesystem
    void add(Outcome outcome);
};

// What got no line: pseudo filesystems, and with the automatic choice off the
// mounts the config does not include.
struct Unshown {
    int pseudo = 0, notIncluded = 0;
    void add(Planned planned);  // counts only the entries without a line
    bool any() const { return pseudo + notIncluded > 0; }
};

// "19 pseudo filesystems and 3 mounts not included are not shown"; empty when none.
std::string unshownText(const Unshown& unshown);

// "Summary: N done, N skipped, N problems found, N failed", then ", N stopped"
// when a step was stopped, ", N not checked" when a check could not look at a
// filesystem, and "; <what is not shown>"; always the run's last report line.
std::string summaryLine(const Counts& counts, const Unshown& unshown = {});

// The plan: "<target>: <step> would run (<reason>)" or "<target>: <step> skipped (<reason>)".
std::string planLine(const std::string& target, const std::string& step, bool wouldRun, const std::string& reason);
// "Plan: N steps would run, N skipped", then "; <what is not shown>".
std::string planSummaryLine(int wouldRun, int skipped, const Unshown& unshown = {});

// Progress events (only with --progress). Never start with "/".
std::string eventStep(int index, int count, const std::string& step, const std::string& target);  // "@step I N ..."
std::string eventPercent(double percent);  // "@percent P", P clamped to 0..100, at most two decimals
std::string eventBusy();                   // "@busy"
std::string eventFiles(std::uint64_t done, std::uint64_t total);  // "@files DONE TOTAL", a defragmentation's files
std::string eventExit(int code);                                  // "@exit N", the report file's last line

// What a step found, as data: the stand-ins' notices, the progress window and
// the kept results are made from these events, never from the lines people
// read, so that nothing a user names can pass for a finding.
enum class FindingKind {
    Damage,          // data the filesystem could not read back or repair
    RecordedErrors,  // the filesystem's or device's own error record holds errors
    Health,          // a disk's own health record reports a problem
    Failed,          // a step could not do its work
    Stopped,         // a step was stopped before its end
    NotChecked,      // a check could not look at its filesystem or disk
};

// "damage", "errors", "health", "failed", "stopped", "not-checked".
std::string findingKindWord(FindingKind kind);
std::optional<FindingKind> findingKindOf(const std::string& word);

struct Finding {
    FindingKind kind = FindingKind::Failed;
    std::string target;  // the mount point, device path or disk as the step's line names it
    std::string uuid;    // the filesystem's UUID; empty for a disk
    std::string step;    // the step's name, "health" for a disk
    // Named figures and words, in the order written: "count" = "16", "since" = "2026-12-01" ...
    // A name is lower case letters, digits and '-'.
    std::vector<std::pair<std::string, std::string>> figures;

    const std::string* figure(const std::string& name) const;
    bool operator==(const Finding&) const = default;
};

// "@finding KIND TARGET UUID STEP NAME=VALUE ...": every field is escaped as
// escapeTarget does and a blank and '=' as \ooo too, so that no field
// holds a blank and a value never holds '='; an empty field is "-" (and a
// field that is "-" itself is written \055).
std::string eventFinding(const Finding& finding);
// The finding of an "@finding" line, its fields unescaped; nothing for any
// other line, or one that is not well formed.
std::optional<Finding> parseFinding(const std::string& line);

}  // namespace disks
