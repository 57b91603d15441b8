/*
 * Translates outcomes and other states to fixed words and back, takes file names out of tool
 * messages, and condenses a filesystem's step records into one result. A check is judged over the
 * steps of its newest run together, an optimisation by its single latest step. isCheckStep decides
 * which of the two a record belongs to, and weight ranks the outcomes when the steps of a check
 * differ.
 */
#include "state/Results.h"

#include "wire/LineProtocol.h"
#include "model/Words.h"

#include <algorithm>
#include <array>

namespace disks {

namespace {

// The worse of two outcomes comes first in what a user is told.
int weight(Outcome outcome) {
    switch (outcome) {
    case Outcome::ProblemFound: return 4;
    case Outcome::Failed: return 3;
    case Outcome::Stopped: return 2;
    case Outcome::Done: return 1;
    case Outcome::Skipped: return 0;
    }
    return 0;
}

}  // namespace

const std::vector<FigureField>& figureFields() {
    // Each name is paired with a pointer to its member, so a caller can go through the figures in
    // a loop. The table is built at the first call and lives as long as the program, so the
    // reference stays valid.
    static const std::vector<FigureField> fields = {
        {"bytes_trimmed", &StepFigures::bytesTrimmed},
        {"fragmentation_before", &StepFigures::fragmentationBefore},
        {"fragmentation_after", &StepFigures::fragmentationAfter},
        {"files_moved", &StepFigures::filesMoved},
        {"fragmented_files", &StepFigures::fragmentedFiles},
        {"fragmented_bytes", &StepFigures::fragmentedBytes},
        {"extents_before", &StepFigures::extentsBefore},
        {"extents_after", &StepFigures::extentsAfter},
        {"chunks_freed", &StepFigures::chunksFreed},
        {"errors_found", &StepFigures::errorsFound},
    };
    return fields;
}

std::optional<Outcome> parseOutcome(const std::string& word) {
    // The words are spelled in outcomeWord alone and found here by trying each outcome. One
    // missing from this list could be written but not read back.
    for (Outcome outcome : {Outcome::Done, Outcome::Skipped, Outcome::ProblemFound, Outcome::Failed, Outcome::Stopped})
        if (outcomeWord(outcome) == word) return outcome;
    return std::nullopt;
}

std::string notRunWord(NotRun notRun) {
    switch (notRun) {
    case NotRun::Waiting: return "waiting";
    case NotRun::CannotLook: return "not-checked";
    case NotRun::No: break;
    }
    // A step that ran has no word. parseNotRun does not try NotRun::No, so an empty word gives
    // nothing rather than No.
    return {};
}

std::optional<NotRun> parseNotRun(const std::string& word) {
    for (NotRun notRun : {NotRun::Waiting, NotRun::CannotLook})
        if (notRunWord(notRun) == word) return notRun;
    return std::nullopt;
}

std::string damageChangeWord(DamageChange change) {
    switch (change) {
    case DamageChange::New: return "new";
    case DamageChange::Grown: return "grown";
    case DamageChange::Unchanged: return "unchanged";
    }
    return "new";
}

std::optional<DamageChange> parseDamageChange(const std::string& word) {
    for (DamageChange change : {DamageChange::New, DamageChange::Grown, DamageChange::Unchanged})
        if (damageChangeWord(change) == word) return change;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> damageFigures(const Damage& damage) {
    return {{"count", std::to_string(damage.blocks)},
            {"files", std::to_string(damage.files)},
            {"since", isoDate(damage.since)},
            {"change", damageChangeWord(damage.change)}};
}

// With the mount point "/data", "cannot open /data/a b: Permission denied" becomes "cannot open a
// file: Permission denied", and "'/data/x: y' is busy" becomes "'a file' is busy".
std::string keptText(const std::string& text, const std::string& mountPoint) {
    // Below "/" every absolute path is a file's; elsewhere the mount point begins it.
    const std::string below = mountPoint == "/" ? "/" : mountPoint + "/";
    if (below.size() < 1) return text;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t found = text.find(below, at);
        // A path begins a word: "/" inside "e4defrag -c 3/4" is no path.
        while (found != std::string::npos && found > 0 && text[found - 1] != ' ' && text[found - 1] != '(' &&
               text[found - 1] != '\'' && text[found - 1] != '"')
            found = text.find(below, found + 1);
        if (found == std::string::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, found - at) + "a file";
        // A quoted name runs to its closing quote; any other to the tool's next
        // ": ", or to the end of its message.
        const char before = found > 0 ? text[found - 1] : ' ';
        // An unquoted name may hold blanks, so a blank cannot end it. Without a later ": " the
        // rest of the message goes too, as it may still be part of the name.
        const std::size_t end = before == '\'' || before == '"' ? text.find(before, found) : text.find(": ", found);
        at = end == std::string::npos ? text.size() : end;
    }
    return out;
}

std::optional<LastResult> lastCheck(const FilesystemState& state) {
    std::time_t lastRun = 0;
    bool any = false;
    // The newest run is found first, because a step's record from an older run must not colour the
    // verdict: with runs 100, 200 and 200, the last two count. `any` lets a run time of 0 count as
    // well.
    for (const auto& [name, record] : state.results)
        if (isCheckStep(name) && (!any || record.run > lastRun)) lastRun = record.run, any = true;
    if (!any) return std::nullopt;
    LastResult verdict;
    bool first = true;
    // Below the lowest weight, so that even a run of skipped steps names an outcome and a step. Of
    // equal outcomes the first step met is kept.
    int worst = -1;
    for (const auto& [name, record] : state.results) {
        if (!isCheckStep(name) || record.run != lastRun) continue;
        const bool ran = record.notRun == NotRun::No;
        // A step that did not run tells when it was left, and still holds what it found before.
        verdict.when = std::max(verdict.when, ran ? record.when : record.run);
        // A problem found earlier still stands when the step was left out this time; an earlier
        // success does not, and counts as skipped.
        const Outcome outcome = ran || record.outcome == Outcome::ProblemFound ? record.outcome : Outcome::Skipped;
        if (weight(outcome) > worst) {
            worst = weight(outcome);
            verdict.outcome = outcome;
            verdict.step = name;
        }
        // Steps with 2 and 3 errors give 5. When no step has a figure, the sum stays empty, which
        // is not the same as 0 errors.
        if (record.figures.errorsFound)
            verdict.figures.errorsFound = verdict.figures.errorsFound.value_or(0) + *record.figures.errorsFound;
        std::string told = record.text;
        if (!ran) {
            told = "not run (" + record.notRunWhy + ")";
            if (record.when != 0 && record.outcome == Outcome::ProblemFound)
                told += ", as it found " + isoDate(record.when) + ": " + record.text;
            // The first step that did not run gives the reason, but a later one that could not
            // look takes its place.
            if (verdict.notRun == NotRun::No || record.notRun == NotRun::CannotLook) {
                verdict.notRun = record.notRun;
                verdict.notRunWhy = record.notRunWhy;
                verdict.notRunStep = name;
            }
        }
        verdict.text += (first ? "" : "; ") + name + ": " + told;
        first = false;
    }
    return verdict;
}

std::optional<LastResult> lastOptimisation(const FilesystemState& state) {
    const StepRecord* latest = nullptr;
    std::string step;
    for (const auto& [name, record] : state.results) {
        if (isCheckStep(name)) continue;
        // The pointer refers into `state`, so what is needed is copied into the verdict before
        // returning. Of two steps with the same time the first met is kept.
        if (!latest || record.when > latest->when) latest = &record, step = name;
    }
    if (!latest) return std::nullopt;
    LastResult verdict;
    verdict.when = latest->when;
    verdict.outcome = latest->outcome;
    verdict.step = step;
    verdict.text = latest->text;
    verdict.figures = latest->figures;
    return verdict;
}

}  // namespace disks
