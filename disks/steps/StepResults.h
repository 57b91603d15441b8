#pragma once

// What a step ends with, and the one way each kind of ending is made, so that
// every step words the same ending the same way: the engine writes these
// texts into its lines and the kept results, and the stand-ins read them.

#include "wire/LineProtocol.h"
#include "model/Model.h"
#include "kernel/ToolRunner.h"

#include <optional>
#include <string>
#include <vector>

namespace disks {

struct StepResult {
    StepResult() = default;
    StepResult(Outcome result, std::string words, StopReason stop = StopReason::None)
        : outcome(result), text(std::move(words)), stopped(stop) {}

    Outcome outcome = Outcome::Failed;
    std::string text;
    StopReason stopped = StopReason::None;  // Signal: the run ends as stopped
    StepFigures figures;                    // kept with the outcome
    // A check's: the files that hold what it could not correct (for root alone); set when it knows.
    std::optional<std::vector<std::string>> damagedFiles;
    // What its finding event says beyond the outcome (see findingOf): a
    // problem's kind, set by problemResult; the figures by name, in the order
    // given; and whether a check could not look at its filesystem at all.
    std::optional<FindingKind> problemKind;
    std::vector<std::pair<std::string, std::string>> findingFigures;
    bool notChecked = false;

    // Adds a figure to the finding: `result.withFigure("count", 16)`. A name is lower case letters, digits and '-'.
    StepResult& withFigure(std::string name, std::string value) {
        findingFigures.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    StepResult& withFigure(std::string name, std::uint64_t value) {
        return withFigure(std::move(name), std::to_string(value));
    }
    // A disk's health step: its line's target with the model ("/dev/sda (TW
    // Model 2000)"; empty: the step's target), and what to keep of the disk.
    std::string lineTarget;
    std::optional<DiskRecord> diskRecord;
};

inline StepResult doneResult(std::string text) { return {Outcome::Done, std::move(text)}; }
// A check that found something wrong: `kind` says whether its filesystem's
// data is damaged or its error record holds errors, `what` tells what and
// what to do about it.
inline StepResult problemResult(FindingKind kind, std::string what) {
    StepResult result{Outcome::ProblemFound, std::move(what)};
    result.problemKind = kind;
    return result;
}
inline StepResult skippedResult(std::string reason) { return {Outcome::Skipped, std::move(reason)}; }
inline StepResult failedResult(std::string why) { return {Outcome::Failed, std::move(why)}; }

// The result with the count of errors it found among its figures.
inline StepResult withErrorsFound(StepResult result, std::uint64_t errors) {
    result.figures.errorsFound = errors;
    return result;
}

// The result for a step that the engine ended early: a signal stops it (the
// run ends; `done` tells what it did, "17 of 60 files done"), the budget or
// the battery leave it done in part, to go on next run; the memory bound
// stops it and the run ("stopped (memory bound)"), and it goes on next run
// from what it kept.
inline constexpr const char* kGoesOnText = "goes on next run";
StepResult stoppedResult(StopReason reason, const std::string& done = {});
// The same when a tool or a walk was ended early, and nothing when it ran to
// its end: `if (auto stopped = whenStopped(tool.stopped)) return *stopped;`.
std::optional<StepResult> whenStopped(StopReason reason, const std::string& done = {});

// A tool that could not run or ended badly.
StepResult failedResult(const ToolResult& result);
// The same for a tool that reads the filesystem's files and folders (fsck,
// xfs_scrub, xfs_fsr): its lines may name files below a mount point, which
// no line anyone can read may hold, so only how it ended is said; its own
// lines are in the details (stderr, the journal).
StepResult failedResultWithoutNames(const ToolResult& result);

}  // namespace disks
