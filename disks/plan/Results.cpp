/*
 * Turns the step records kept for a filesystem into the two results a user is told: how its last
 * check went and what its last optimisation did. One list of step names divides the records
 * between the two. The other functions serve the keeping and printing of records: a table that
 * ties figure names to their fields, the way back from a word to its outcome, and the removal of
 * file names from a tool's message.
 */
#include "plan/Results.h"

#include "plan/LineProtocol.h"

#include <algorithm>
#include <array>

namespace disks {

namespace {

// A step named here counts as a check and any other key of state.results as an optimisation, so
// the spelling must match those keys exactly.
constexpr std::array<const char*, 5> kCheckSteps = {"error record", "device stats", "scrub", "online check",
                                                    "read-only check"};

// The worse of two outcomes comes first in what a user is told.
int weight(Outcome outcome) {
    // Only the order of the numbers counts. Skipped's 0 still beats the -1 that lastCheck starts
    // from, so a run of skipped steps gets an outcome too.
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

bool isCheckStep(const std::string& stepName) {
    return std::find(kCheckSteps.begin(), kCheckSteps.end(), stepName) != kCheckSteps.end();
}

const std::vector<FigureField>& figureFields() {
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

// Compares with outcomeWord's own words, so that the spelling lives in one place. An unknown word
// gives nothing.
std::optional<Outcome> parseOutcome(const std::string& word) {
    for (Outcome outcome :
         {Outcome::Done, Outcome::Skipped, Outcome::ProblemFound, Outcome::Failed, Outcome::Stopped})
        if (outcomeWord(outcome) == word) return outcome;
    return std::nullopt;
}

// With the mount point /data, "cannot read /data/a b: I/O error" becomes "cannot read a file: I/O
// error".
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
        const std::size_t end = before == '\'' || before == '"' ? text.find(before, found) : text.find(": ", found);
        // The closing quote or the ": " is not skipped: the next round copies on from it.
        at = end == std::string::npos ? text.size() : end;
    }
    return out;
}

std::optional<Verdict> lastCheck(const FilesystemState& state) {
    std::time_t lastRun = 0;
    bool any = false;
    // The first pass finds the newest run that holds a check step, the second folds that run's
    // steps into one verdict. `any` lets a run numbered 0 count as found.
    for (const auto& [name, record] : state.results)
        if (isCheckStep(name) && (!any || record.run > lastRun)) lastRun = record.run, any = true;
    if (!any) return std::nullopt;
    Verdict verdict;
    bool first = true;
    int worst = -1;
    for (const auto& [name, record] : state.results) {
        if (!isCheckStep(name) || record.run != lastRun) continue;
        verdict.when = std::max(verdict.when, record.when);
        // Strictly greater, so of two equally bad steps the first one met gives the verdict its
        // name.
        if (weight(record.outcome) > worst) {
            worst = weight(record.outcome);
            verdict.outcome = record.outcome;
            verdict.step = name;
        }
        // Stays empty when no step counted errors, which differs from a count of 0.
        if (record.figures.errorsFound)
            verdict.figures.errorsFound = verdict.figures.errorsFound.value_or(0) + *record.figures.errorsFound;
        verdict.text += (first ? "" : "; ") + name + ": " + record.text;
        first = false;
    }
    return verdict;
}

std::optional<Verdict> lastOptimisation(const FilesystemState& state) {
    const StepRecord* latest = nullptr;
    std::string step;
    for (const auto& [name, record] : state.results) {
        if (isCheckStep(name)) continue;
        // Judged by the record's own time, not by its run: one step is reported, never a blend of
        // several.
        if (!latest || record.when > latest->when) latest = &record, step = name;
    }
    if (!latest) return std::nullopt;
    return Verdict{latest->when, latest->outcome, step, latest->text, latest->figures};
}

}  // namespace disks
