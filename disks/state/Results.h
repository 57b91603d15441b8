#pragma once

// The kept results of the steps, as `status` and the windows read them: the
// last check of a filesystem (all the check steps of its last run, the worst
// outcome first) and its last optimisation.

#include "model/Model.h"
#include "model/StepTraits.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace disks {

// The figures as the state file and JSON name them: "bytes_trimmed" ...
struct FigureField {
    const char* name;
    std::optional<std::uint64_t> StepFigures::*field;
};
const std::vector<FigureField>& figureFields();

// "done" ... back to the outcome; nothing for a word it does not know.
std::optional<Outcome> parseOutcome(const std::string& word);

// "waiting", "not-checked" (NotRun::No has no word), and back.
std::string notRunWord(NotRun notRun);
std::optional<NotRun> parseNotRun(const std::string& word);

// "new", "grown", "unchanged", and back.
std::string damageChangeWord(DamageChange change);
std::optional<DamageChange> parseDamageChange(const std::string& word);

// The damage as a finding's figures: count= (the blocks that could not be
// corrected), files=, since= (a date), change=.
std::vector<std::pair<std::string, std::string>> damageFigures(const Damage& damage);

// What a user does about damage, in one sentence.
inline constexpr const char* kDamageAdvice =
    "restore each damaged file from a backup or delete it, then Check now; if the damage grows, the disk may be "
    "failing";

// The words of a step's line as they may be kept where any user reads them:
// a path below the mount point (a tool's message about a file) is left out.
std::string keptText(const std::string& text, const std::string& mountPoint);

// What the last check, or the last optimisation, of a filesystem came to.
struct LastResult {
    std::time_t when = 0;
    Outcome outcome = Outcome::Done;
    std::string step;  // the step's name; for a check of several steps, the worst one's
    std::string text;  // "device stats: no device errors recorded; scrub: no errors found"
    StepFigures figures;
    // A check: a step of its that did not run, the one that could not look first.
    NotRun notRun = NotRun::No;
    std::string notRunWhy, notRunStep;
};

std::optional<LastResult> lastCheck(const FilesystemState& state);
std::optional<LastResult> lastOptimisation(const FilesystemState& state);

}  // namespace disks
