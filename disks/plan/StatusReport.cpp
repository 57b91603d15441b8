/*
 * Gathers what is known of each maintained filesystem into a row and prints the rows as lines for
 * people or as JSON. statusRows joins the filesystem's facts, its kept state, the check and
 * optimise plans and its disks' records; the verdict is judged from the kept state first and then
 * overruled by a failing disk. statusLines and statusJson only format finished rows, so a new
 * judgement belongs in statusRows or the functions it calls. Plan entries are matched by the
 * address of their filesystem, so both plans must have been made from the very vector that is
 * passed to statusRows.
 */
#include "plan/StatusReport.h"

#include "wire/LineProtocol.h"
#include "plan/Planner.h"
#include "state/State.h"
#include "model/Words.h"
#include "state/SpaceMapFormat.h"

#include <algorithm>
#include <cstdio>

namespace disks {

namespace {

// A JSON string of text that escapeTarget has made safe: no control byte is
// left in it, but quotes and backslashes still need their escapes.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // Unsigned, because a byte of a UTF-8 letter would be negative as a signed char, pass the test
    // for control bytes and be written as a false escape.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// For text that comes from outside, such as paths, labels and tool messages. A reader that decodes
// the JSON gets the text as escapeTarget wrote it. The program's own fixed words go through
// jsonString alone.
std::string jsonText(const std::string& text) { return jsonString(escapeTarget(text)); }

// An unknown value is null, so that a reader can tell it from a real 0.
std::string jsonNumber(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : std::string("null");
}

std::string jsonPath(const std::optional<std::string>& path) { return path ? jsonText(*path) : std::string("null"); }

// Only the figures a step recorded get a key, in the order of figureFields; a step without any
// gives {}. A figure added to that table appears here by itself.
std::string jsonFigures(const StepFigures& figures) {
    std::string out = "{";
    bool first = true;
    for (const FigureField& figure : figureFields()) {
        const auto& value = figures.*figure.field;
        if (!value) continue;
        out += std::string(first ? "" : ", ") + "\"" + figure.name + "\": " + std::to_string(*value);
        first = false;
    }
    return out + "}";
}

// Without the step, the figures are left out as well. The last check is printed that way, since
// its text already names each step it was folded from.
std::string jsonVerdict(const std::optional<LastResult>& verdict, bool withStep) {
    if (!verdict) return "null";
    std::string out = "{\"when\": " + jsonString(isoTime(verdict->when));
    if (withStep) out += ", \"step\": " + jsonText(verdict->step);
    out += ", \"outcome\": " + jsonString(outcomeWord(verdict->outcome)) + ", \"text\": " + jsonText(verdict->text);
    if (withStep) out += ", \"figures\": " + jsonFigures(verdict->figures);
    return out + "}";
}

std::string jsonOptionalText(const std::string& text) { return text.empty() ? std::string("null") : jsonText(text); }

// All eight keys are written every time. The four about damage are null together when no damage is
// kept, and an empty reason, advice or command is null rather than an empty string.
std::string jsonStatusVerdict(const StatusVerdict& verdict) {
    const std::optional<Damage>& damage = verdict.damage;
    return "{\"kind\": " + jsonString(verdictKindWord(verdict.kind)) +
           ", \"reason\": " + jsonOptionalText(verdict.reason) + ", \"advice\": " + jsonOptionalText(verdict.advice) +
           ", \"command\": " + jsonOptionalText(verdict.command) +
           ", \"damaged_files\": " + (damage ? std::to_string(damage->files) : "null") +
           ", \"damaged_blocks\": " + (damage ? std::to_string(damage->blocks) : "null") +
           ", \"since\": " + (damage ? jsonString(isoTime(damage->since)) : "null") +
           ", \"change\": " + (damage ? jsonString(damageChangeWord(damage->change)) : "null") + "}";
}

// What the next run does on one filesystem, and why, from the entries of both plans.
void describeNextRun(const Filesystem& filesystem, const std::vector<PlannedStep>& checkPlan,
                     const std::vector<PlannedStep>& optimisePlan, StatusRow& row) {
    using Kind = NextRunReason::Kind;
    std::vector<std::string> does;
    std::vector<NextRunReason> runWhy, skipWhy;
    // The check plan goes first, so its steps lead both lists. If the checks run "scrub" and the
    // optimiser runs "trim" but skips "defragment", nextDoes is "scrub, trim" and nextWhy gives
    // the reasons for scrub, trim and defragment in that order.
    for (const auto* plan : {&checkPlan, &optimisePlan})
        for (const PlannedStep& step : *plan) {
            // Compared by address, not by content: an entry that points into a copy of the
            // filesystems would match nothing, and the row would say that nothing is due.
            if (step.filesystem != &filesystem) continue;
            // A later entry replaces an earlier one, so a time from the optimise plan wins over
            // one from the check plan.
            if (step.nextMeasurement) row.nextMeasurement = step.nextMeasurement;
            if (isLeftOut(step.planned)) {
                // An entry for a filesystem left out as a whole carries no step name, so the
                // plan's own name stands in for it. reasonWords then makes "the optimiser: ..." of
                // it.
                skipWhy.push_back({Kind::LeftOut, plan == &checkPlan ? "check" : "optimiser", step.reason});
            } else if (step.planned == Planned::Runs) {
                does.push_back(step.name);
                runWhy.push_back({Kind::Runs, step.name, step.reason});
            } else {
                skipWhy.push_back({Kind::Skipped, step.name, step.reason});
            }
        }
    for (std::size_t i = 0; i < does.size(); ++i) row.nextDoes += (i ? ", " : "") + does[i];
    if (does.empty()) row.nextDoes = "nothing is due";
    // What runs is explained before what does not, whichever plan it came from.
    runWhy.insert(runWhy.end(), skipWhy.begin(), skipWhy.end());
    row.nextWhy = std::move(runWhy);
}

// "trim: no trim recorded yet", "defragment skipped: on battery", "the optimiser: ...".
std::string reasonWords(const NextRunReason& reason) {
    switch (reason.kind) {
    case NextRunReason::Kind::Runs: return reason.step + ": " + reason.why;
    case NextRunReason::Kind::Skipped: return reason.step + " skipped: " + reason.why;
    case NextRunReason::Kind::LeftOut: return "the " + reason.step + ": " + reason.why;
    }
    return reason.why;
}

// The reasons of the next run for people, one after the other.
std::string nextWhyWords(const std::vector<NextRunReason>& reasons) {
    std::string words;
    for (std::size_t i = 0; i < reasons.size(); ++i) words += (i ? "; " : "") + reasonWords(reasons[i]);
    return words;
}

// [{"step": "trim", "runs": true, "why": "no trim recorded yet"}, ...]
std::string jsonNextWhy(const std::vector<NextRunReason>& reasons) {
    // Skipped and left-out entries both say "runs": false; a left-out one has "check" or
    // "optimiser" as its step.
    std::string out = "[";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        const NextRunReason& reason = reasons[i];
        out += std::string(i ? ", " : "") + "{\"step\": " + jsonText(reason.step) +
               ", \"runs\": " + (reason.kind == NextRunReason::Kind::Runs ? "true" : "false") +
               ", \"why\": " + jsonText(reason.why) + "}";
    }
    return out + "]";
}

// Whether the check plan maintains this filesystem: not left out as a whole.
bool maintained(const Filesystem& filesystem, const std::vector<PlannedStep>& checkPlan) {
    // One entry that is not left out is enough, even a skipped step: a filesystem with nothing due
    // is still maintained. One without any entry in the check plan is not.
    for (const PlannedStep& step : checkPlan)
        if (step.filesystem == &filesystem && !isLeftOut(step.planned)) return true;
    return false;
}

// A sentence: its first letter a capital, a full stop at its end.
std::string sentence(std::string text) {
    if (text.empty()) return text;
    // Only a plain a to z is raised, so the first byte of a longer UTF-8 letter is left alone.
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    if (text.back() != '.') text += '.';
    return text;
}

std::string damageWords(const Damage& damage) {
    // The block count is in the words either way: in brackets behind the files when some are
    // known, or at the front when the count of files is 0.
    const std::string blocks = plural(damage.blocks, "block", "blocks") + " that cannot be corrected";
    std::string words = damage.files > 0 ? plural(damage.files, "damaged file", "damaged files") + " (" + blocks + ")"
                                         : blocks + ", in no file the kernel named";
    words += ", damaged since " + isoDate(damage.since);
    // Only growth is worth a word to people; the JSON gives the change whatever it is.
    if (damage.change == DamageChange::Grown) words += "; the damage has grown";
    return words;
}

// The latest finding a check's step keeps.
const StepRecord* latestProblem(const FilesystemState& state) {
    // Searches every kept record, not just the last run's as lastCheck does, so a finding from an
    // older run is still told after a run that skipped that step. The pointer leads into `state`
    // and is null when no check step keeps a finding.
    const StepRecord* found = nullptr;
    for (const auto& [name, record] : state.results)
        if (isCheckStep(name) && record.outcome == Outcome::ProblemFound && (!found || record.when > found->when))
            found = &record;
    return found;
}

// How a problem the check found on this type is repaired.
void repairAdvice(const std::string& type, const std::string& device, StatusVerdict& verdict) {
    // btrfs gets advice but no command, as its next step is a scrub by this program. A type not
    // named here leaves both fields as they were. The device goes through shellWord because the
    // command is meant to be pasted into a shell.
    if (type == "btrfs") {
        verdict.advice = "Check now on mains power: its scrub finds which files the errors damaged.";
    } else if (type == "ext2" || type == "ext3" || type == "ext4") {
        verdict.advice = "Repair it with e2fsck -f while it is unmounted, then Check now.";
        verdict.command = "e2fsck -f " + shellWord(device);
    } else if (type == "xfs") {
        verdict.advice = "Repair it with xfs_repair while it is unmounted, then Check now.";
        verdict.command = "xfs_repair " + shellWord(device);
    } else if (type == "vfat") {
        verdict.advice = "Repair it with fsck.fat while it is unmounted, then Check now.";
        verdict.command = "fsck.fat -a " + shellWord(device);
    }
}

std::string verdictLine(const char* what, const std::optional<LastResult>& verdict, bool withStep) {
    // The step is named for an optimisation only; a check's text already begins with its steps'
    // names.
    if (!verdict) return std::string("  ") + what + ": none kept yet";
    return std::string("  ") + what + ": " + (withStep ? oneLine(verdict->step) + " " : std::string()) +
           outcomeWord(verdict->outcome) + " " + isoTime(verdict->when) +
           (verdict->text.empty() ? std::string() : " (" + oneLine(verdict->text) + ")");
}

// "disk /dev/sda (TW Model 2000): a health problem, checked 2026-12-19T10:00:00+00:00 (3120 reallocated sectors ...)".
std::string diskLine(const DiskRecord& disk) {
    std::string line = "disk " + escapeTarget(disk.device);
    if (!disk.model.empty()) line += " (" + oneLine(disk.model) + ")";
    // Until a first check has a time, the health field tells nothing, so it is not looked at.
    if (!disk.checked) return line + ": health not read yet";
    switch (disk.health) {
    case DiskHealth::Ok: line += ": health good"; break;
    case DiskHealth::Problem: line += ": a health problem"; break;
    // Returns at once, so that no summary follows for a disk that reports no health.
    case DiskHealth::NotReported: return line + ": health not reported by this disk, checked " + isoTime(disk.checked);
    case DiskHealth::NotRead: line += ": health not read"; break;
    }
    line += ", checked " + isoTime(disk.checked);
    if (!disk.summary.empty()) line += " (" + oneLine(disk.summary) + ")";
    return line;
}

std::string jsonTime(std::optional<std::time_t> when) {
    // A time of 0 means never, just as an empty one does, so neither is printed as a date in 1970.
    return when && *when ? jsonString(isoTime(*when)) : std::string("null");
}

// The keys the window reads: device, model, serial, health, summary, since, checked.
std::string jsonDisks(const std::vector<DiskRecord>& disks) {
    std::string out = "[";
    for (std::size_t i = 0; i < disks.size(); ++i) {
        const DiskRecord& disk = disks[i];
        std::string counts = "{";
        // A size above 1 means that something already follows the opening brace, so a comma is
        // due.
        for (const auto& [name, count] : disk.counts)
            counts += (counts.size() > 1 ? ", " : "") + jsonString(name) + ": " + std::to_string(count);
        counts += "}";
        // A disk that was never checked is shown as "not-read" whatever its health field holds.
        // "since" is given only while the health is a problem, even if an earlier time is still
        // kept.
        out += std::string(i ? ", " : "") + "{\"device\": " + jsonText(disk.device) +
               ", \"model\": " + jsonText(disk.model) + ", \"serial\": " + jsonText(disk.serial) +
               ", \"health\": " + jsonString(disk.checked ? diskHealthWord(disk.health) : "not-read") +
               ", \"summary\": " + jsonText(disk.checked ? disk.summary : "health not read yet") + ", \"since\": " +
               (disk.problemSince && disk.health == DiskHealth::Problem ? jsonString(isoDate(*disk.problemSince))
                                                                        : std::string("null")) +
               ", \"change\": " + (disk.change.empty() ? std::string("null") : jsonString(disk.change)) +
               ", \"counts\": " + counts + ", \"checked\": " + jsonTime(disk.checked) +
               ", \"self_test\": " + (disk.selfTest.empty() ? std::string("null") : jsonString(disk.selfTest)) +
               ", \"self_test_asked\": " + jsonTime(disk.selfTestAsked) + "}";
    }
    return out + "]";
}

}  // namespace

std::string verdictKindWord(VerdictKind kind) {
    switch (kind) {
    case VerdictKind::Ok: return "ok";
    case VerdictKind::Attention: return "attention";
    case VerdictKind::NotChecked: return "not-checked";
    case VerdictKind::Waiting: return "waiting";
    case VerdictKind::NeverChecked: return "never-checked";
    }
    return "never-checked";
}

namespace {

StatusVerdict filesystemVerdict(const FilesystemState& state, const std::string& type, bool mounted,
                                const std::string& device) {
    StatusVerdict verdict;
    // Copied before any return, so the JSON shows the damage under each kind of verdict, also when
    // statusVerdict overrules the rest.
    verdict.damage = state.damage;
    const std::optional<LastResult> check = lastCheck(state);
    // Without a check record the kind stays at StatusVerdict's default, and the state's problem
    // and damage marks are not consulted.
    if (!check) {
        verdict.advice = "Check now.";
        return verdict;
    }
    // The tests run from worst to mildest and the first that holds decides. A kept problem or kept
    // damage therefore still asks for attention when the last check was skipped, failed or
    // stopped.
    if (state.problemFound || state.damage || check->outcome == Outcome::ProblemFound) {
        verdict.kind = VerdictKind::Attention;
        if (state.damage) {
            // Known damage outranks the check's own text and brings its own advice, so no repair
            // command is offered with it.
            verdict.reason = damageWords(*state.damage);
            verdict.advice = sentence(kDamageAdvice);
        } else {
            // The mark can be set while no check step keeps a finding; the reason then stays
            // empty, and a note on a step not run begins it without a separator.
            if (const StepRecord* problem = latestProblem(state)) verdict.reason = problem->text;
            repairAdvice(type, device, verdict);
        }
        // The step that would look again and did not is part of what to know.
        if (check->notRun != NotRun::No)
            verdict.reason +=
                (verdict.reason.empty() ? "" : "; ") + check->notRunStep + " not run: " + check->notRunWhy;
        return verdict;
    }
    if (check->notRun == NotRun::CannotLook || check->outcome == Outcome::Failed) {
        verdict.kind = VerdictKind::NotChecked;
        if (check->notRun == NotRun::CannotLook) {
            // Why the check could not look explains more than a step's failure, so it wins when
            // both are true.
            verdict.reason = check->notRunWhy;
        } else {
            // Takes the failed step's own record, because the check's text joins the texts of all
            // steps of that run.
            const auto failed = state.results.find(check->step);
            verdict.reason =
                check->step + " failed" +
                (failed == state.results.end() || failed->second.text.empty() ? std::string()
                                                                              : ": " + failed->second.text);
        }
        // A filesystem this kernel cannot check while it is mounted is checked unmounted.
        if (mounted && type == "xfs" && state.knownXfsOnlineScrub == false) {
            verdict.advice =
                "Check it while it is unmounted: xfs_repair -n on its device looks and changes nothing "
                "(include the unmounted device in the config to have each check do it).";
            // With -n the tool only reports, so unlike the command in repairAdvice this one
            // changes nothing on the device.
            verdict.command = "xfs_repair -n " + shellWord(device);
        } else if (mounted && type == "vfat" && check->notRun == NotRun::CannotLook) {
            // Offered only when the check could not look. A vfat check that ran and failed gets
            // the general advice below instead.
            verdict.advice = "Check it while it is unmounted: fsck.fat -n on its device looks and changes nothing.";
            verdict.command = "fsck.fat -n " + shellWord(device);
        } else {
            verdict.advice = "Check now; if it cannot look again, the journal tells why.";
        }
        return verdict;
    }
    if (check->notRun == NotRun::Waiting || check->outcome == Outcome::Stopped) {
        verdict.kind = VerdictKind::Waiting;
        // A waiting step brings its own reason; a stopped one has only its name to give.
        verdict.reason = check->notRun == NotRun::Waiting ? check->notRunWhy : check->step + " stopped before its end";
        verdict.advice = "Nothing to do: the next check goes on with it by itself, on mains power; or Check now.";
        return verdict;
    }
    // Reached only when no problem or damage is kept and the last check neither failed, stopped,
    // waits nor was unable to look.
    verdict.kind = VerdictKind::Ok;
    return verdict;
}

}  // namespace

StatusVerdict statusVerdict(const FilesystemState& state, const std::string& type, bool mounted,
                            const std::string& device, const std::vector<DiskRecord>& disks) {
    StatusVerdict verdict = filesystemVerdict(state, type, mounted, device);
    // Finds the first disk with a problem. With several failing disks only that one is named in
    // the verdict, while the others still show in the row's own list of disks.
    const auto failing = std::find_if(disks.begin(), disks.end(),
                                      [](const DiskRecord& disk) { return disk.health == DiskHealth::Problem; });
    if (failing == disks.end()) return verdict;
    // The disk's own record comes first: its data is to be copied off before
    // anything is repaired on it.
    const std::string own = verdict.kind == VerdictKind::Ok ? std::string() : verdict.reason;
    verdict.kind = VerdictKind::Attention;
    verdict.reason = "the disk " + failing->device + " under it reports a health problem: " + failing->summary +
                     (own.empty() ? "" : "; " + own);
    verdict.advice = "Back up now, and replace the disk.";
    // Clears a repair command that filesystemVerdict may have set, since a repair writes to the
    // disk that is failing.
    verdict.command.clear();
    return verdict;
}

std::string mediumWord(Medium medium) {
    switch (medium) {
    case Medium::Ssd: return "ssd";
    case Medium::Hdd: return "hdd";
    case Medium::Virtual: return "virtual";
    }
    return "hdd";
}

std::vector<StatusRow> statusRows(const std::vector<Filesystem>& filesystems, const Config& config,
                                  const std::map<std::string, FilesystemState>& states,
                                  const std::vector<PlannedStep>& checkPlan,
                                  const std::vector<PlannedStep>& optimisePlan,
                                  const std::function<bool(const std::string&)>& fileExists) {
    std::vector<StatusRow> rows;
    // Stands in for a filesystem without kept state. It lives outside the loop because `state`
    // below is a reference that may be bound to it.
    const FilesystemState none;
    for (const Filesystem& filesystem : filesystems) {
        // Left-out filesystems get no row at all, so the result can be shorter than `filesystems`
        // and their indexes do not correspond.
        if (!maintained(filesystem, checkPlan)) continue;
        StatusRow row;
        row.mount = targetOf(filesystem);
        row.device = filesystem.device.devicePath;
        row.uuid = filesystem.facts.uuid;
        row.label = filesystem.facts.label;
        row.type = filesystem.fsType;
        // The config's treat-as lines count here, so a disk treated as an SSD also gets no note on
        // why it is never defragmented.
        row.medium = mediumOf(filesystem, config);
        row.sizeBytes = filesystem.facts.totalBytes;
        row.usedBytes = filesystem.facts.usedBytes;
        // A filesystem without a UUID must not be looked up: an entry under an empty key would be
        // shared by all such filesystems.
        const auto found = row.uuid.empty() ? states.end() : states.find(row.uuid);
        const FilesystemState& state = found == states.end() ? none : found->second;
        row.lastCheck = lastCheck(state);
        row.lastOptimise = lastOptimisation(state);
        // Needs lastCheck from above. Either source is enough: the mark kept in the state or the
        // outcome of the last check.
        row.problem = state.problemFound || (row.lastCheck && row.lastCheck->outcome == Outcome::ProblemFound);
        // Why a hard disk's files are never defragmented, from what its probes read.
        if (row.medium == Medium::Hdd && filesystem.mount) {
            // A probe that gave no answer counts as no, so the row claims a reason only when the
            // probe found one.
            if (row.type == "xfs" && filesystem.facts.xfsReflink.value_or(false))
                row.neverDefragmented =
                    "reflink is enabled (xfs's default): xfs_fsr would unshare the data that "
                    "files and their copies share, so its files are never defragmented";
            if (row.type == "btrfs" && filesystem.facts.btrfsHasSnapshots.value_or(false))
                row.neverDefragmented =
                    "it has snapshots: defragmenting would unshare snapshot and reflinked data, "
                    "so its files are never defragmented";
        }
        describeNextRun(filesystem, checkPlan, optimisePlan, row);
        for (const std::string& disk : filesystem.device.disks) {
            const auto& records = filesystem.diskRecords;
            const auto kept = std::find_if(records.begin(), records.end(),
                                           [&disk](const DiskRecord& record) { return record.device == disk; });
            // A disk without a record still gets its place in the row, with just its name, so it
            // is shown as not read yet rather than left out.
            DiskRecord shown;
            if (kept != records.end()) shown = *kept;
            shown.device = disk;
            row.disks.push_back(std::move(shown));
        }
        // Must follow the loop over the disks: the verdict looks through row.disks for a failing
        // one, and with the list still empty it would judge the filesystem alone.
        row.verdict = statusVerdict(state, row.type, filesystem.mount.has_value(), row.device, row.disks);
        // The UUID becomes part of a file name, so one that could lead out of the state directory
        // must not get there.
        if (isSafeUuid(row.uuid) && !config.stateDir.empty()) {
            const std::string map = spaceMapPath(config.stateDir, row.uuid, false);
            const std::string before = spaceMapPath(config.stateDir, row.uuid, true);
            // The check for the file is handed in by the caller, so a test can answer it from a
            // table. A map that does not exist stays empty in the row and becomes null in the
            // JSON.
            if (fileExists(map)) row.map = map;
            if (fileExists(before)) row.mapBefore = before;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> statusLines(const std::vector<StatusRow>& rows) {
    std::vector<std::string> lines;
    for (const StatusRow& row : rows) {
        std::string head = escapeTarget(row.mount) + ": " + oneLine(row.type);
        // An unmounted filesystem is shown under its device path already, so the device is not
        // named twice.
        if (!row.device.empty() && row.device != row.mount) head += " on " + escapeTarget(row.device);
        if (!row.label.empty()) head += ", label " + escapeTarget(row.label);
        head += ", " + mediumWord(row.medium);
        // Both sizes must be known, as a share of an unknown whole says nothing.
        if (row.sizeBytes && row.usedBytes)
            head += ", " + iecBytes(*row.usedBytes) + " of " + iecBytes(*row.sizeBytes) + " used";
        if (row.problem) head += ", a problem was found";
        lines.push_back(head);
        const StatusVerdict& verdict = row.verdict;
        // A good verdict adds no line, and a filesystem never checked has no reason to print; the
        // advice below still follows where there is one.
        switch (verdict.kind) {
        case VerdictKind::Ok: break;
        case VerdictKind::Attention: lines.push_back("  needs attention: " + oneLine(verdict.reason)); break;
        case VerdictKind::NotChecked: lines.push_back("  warning: not checked: " + oneLine(verdict.reason)); break;
        case VerdictKind::Waiting: lines.push_back("  waiting: " + oneLine(verdict.reason)); break;
        case VerdictKind::NeverChecked: lines.push_back("  never checked"); break;
        }
        if (!verdict.advice.empty()) lines.push_back("  what to do: " + oneLine(verdict.advice));
        if (!verdict.command.empty()) lines.push_back("  command: " + escapeTarget(verdict.command));
        if (!row.neverDefragmented.empty()) lines.push_back("  not defragmented: " + oneLine(row.neverDefragmented));
        lines.push_back(verdictLine("last check", row.lastCheck, false));
        lines.push_back(verdictLine("last optimisation", row.lastOptimise, true));
        lines.push_back("  next normal run: " + oneLine(row.nextDoes) + " (" + oneLine(nextWhyWords(row.nextWhy)) +
                        ")");
        if (row.nextMeasurement) lines.push_back("  next fragmentation measurement: " + isoTime(*row.nextMeasurement));
        for (const DiskRecord& disk : row.disks) lines.push_back("  " + diskLine(disk));
        // statusRows does not fill this list, so names appear only when they were added to the row
        // afterwards.
        for (const std::string& path : row.damagedFiles) lines.push_back("  damaged file: " + escapeTarget(path));
    }
    if (rows.empty()) lines.push_back("No filesystem is maintained: see /etc/tidewick/disks.conf");
    return lines;
}

std::string statusJson(const std::vector<StatusRow>& rows) {
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StatusRow& row = rows[i];
        // Each row begins on a line of its own. No rows give "[]" and a line end; one row stands
        // indented by a space between the two brackets.
        out += i ? ",\n " : "\n ";
        out += "{\"mount\": " + jsonText(row.mount) + ", \"device\": " + jsonText(row.device) +
               ", \"uuid\": " + jsonText(row.uuid) + ", \"label\": " + jsonText(row.label) +
               ", \"type\": " + jsonText(row.type) + ", \"medium\": " + jsonString(mediumWord(row.medium)) +
               ", \"size_bytes\": " + jsonNumber(row.sizeBytes) + ", \"used_bytes\": " + jsonNumber(row.usedBytes) +
               ", \"problem\": " + (row.problem ? "true" : "false") +
               ", \"last_check\": " + jsonVerdict(row.lastCheck, false) +
               ", \"last_optimise\": " + jsonVerdict(row.lastOptimise, true) +
               ", \"next_run\": {\"does\": " + jsonText(row.nextDoes) + ", \"why\": " + jsonNextWhy(row.nextWhy) +
               "}, \"map\": " + jsonPath(row.map) + ", \"map_before\": " + jsonPath(row.mapBefore) +
               ", \"disks\": " + jsonDisks(row.disks) + ", \"verdict\": " + jsonStatusVerdict(row.verdict) +
               ", \"never_defragmented\": " + jsonOptionalText(row.neverDefragmented);
        // Unlike the other keys, which turn null, this one is left out when there are no names.
        if (!row.damagedFiles.empty()) {
            out += ", \"damaged_file_names\": [";
            for (std::size_t j = 0; j < row.damagedFiles.size(); ++j)
                out += (j ? ", " : "") + jsonText(row.damagedFiles[j]);
            out += "]";
        }
        out += "}";
    }
    // The bracket gets a line of its own only when rows came before it.
    out += rows.empty() ? "]\n" : "\n]\n";
    return out;
}

}  // namespace disks
