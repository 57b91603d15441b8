// The steps for ext2, ext3 and ext4.

#include "FileDefrag.h"
#include "Probes.h"
#include "Steps.h"
#include "TextScan.h"

namespace disks {

namespace {

// e4defrag's own scale: 0-30 no problem, 31-55 a little fragmented, 56 and up needs defragmentation.
constexpr std::uint64_t kScoreNeedsDefrag = 56;

struct Score {
    std::optional<std::uint64_t> value;
    bool needsDefrag = false;
};

Score readScore(const ToolResult& result) {
    Score score;
    std::optional<bool> verdict;
    for (const std::string& line : result.lines) {
        if (auto value = numberAfter(line, "Fragmentation score")) score.value = value;
        if (line.find("does not need defragmentation") != std::string::npos)
            verdict = false;
        else if (line.find("needs defragmentation") != std::string::npos)
            verdict = true;
    }
    score.needsDefrag = verdict.value_or(score.value && *score.value >= kScoreNeedsDefrag);
    return score;
}

std::string scoreText(const Score& score) {
    return score.value ? std::to_string(*score.value) : std::string("unknown");
}

// Whether the superblock already says "with errors", which makes the next mount check it in full.
bool ext4StateHasErrors(const std::string& device) {
    ToolRun run;
    run.argv = {"dumpe2fs", "-h", "--", device};
    run.deadline = Clock::now() + std::chrono::seconds(20);
    const ToolResult header = runTool(run);
    for (const std::string& line : header.lines)
        if (startsWith(line, "Filesystem state:") && line.find("error") != std::string::npos) return true;
    return false;
}

}  // namespace

const char* const kUnmarkedText =
    "the mark for a full check could not be written while it is mounted, as this kernel refuses writes to a mounted "
    "device: run e2fsck -f on it while it is unmounted, or boot once with fsck.mode=force";

StepResult runExt4ErrorRecord(StepContext& context) {
    const std::optional<std::uint64_t> errors = probeExt4Errors(context.filesystem);
    if (!errors) return {Outcome::Failed, "the error record cannot be read", StopReason::None};
    if (*errors == 0) return withErrorsFound({Outcome::Done, "no errors recorded"}, 0);

    std::string what = std::to_string(*errors) + (*errors == 1 ? " error" : " errors") + " recorded";
    if (ext4StateHasErrors(context.device())) {
        what += "; already marked for a full check at the next mount";
        return withErrorsFound({Outcome::ProblemFound, what}, *errors);
    }
    // As e2scrub does: the superblock's error state makes the next mount (or
    // boot) run a full check; the error count alone would not. A kernel that
    // refuses writes to a mounted device refuses this too: the tool's own words
    // are in the details, and the line tells the user what to do instead.
    const ToolResult mark = runForStep(context, {"tune2fs", "-E", "force_fsck", "--", context.device()});
    if (mark.exitedWith(0))
        what += "; marked for a full check at the next mount";
    else
        what += "; " + std::string(kUnmarkedText);
    return withErrorsFound({Outcome::ProblemFound, what}, *errors);
}

StepResult runExt4Defrag(StepContext& context) {
    const ToolResult before = runForStep(context, {"e4defrag", "-c", "--", context.mountPoint()});
    if (before.stopped != StopReason::None) return stoppedResult(before.stopped);
    if (!before.exitedWith(0)) return failedResult(before);
    const Score scoreBefore = readScore(before);
    if (!scoreBefore.value) return {Outcome::Failed, "e4defrag gave no fragmentation score", StopReason::None};
    if (!scoreBefore.needsDefrag) {
        context.state.defragResumeAfter.clear();
        StepResult done{Outcome::Done, "fragmentation score " + scoreText(scoreBefore) + ", no defragmentation needed",
                         StopReason::None};
        done.figures.fragmentationBefore = done.figures.fragmentationAfter = scoreBefore.value;
        done.figures.filesMoved = 0;
        return done;
    }

    const auto files = findFragmentedFiles(context.mountPoint(), FileChoice{}, context.shouldStop);
    if (context.shouldStop) {
        if (const StopReason reason = context.shouldStop(); reason != StopReason::None) return stoppedResult(reason);
    }
    const FileDefragResult work = defragFiles(context, files, [](const std::string& path) {
        return std::vector<std::string>{"e4defrag", "--", path};
    });
    if (work.stopped != StopReason::None) return stoppedResult(work.stopped, filesDoneText(work));

    const ToolResult after = runForStep(context, {"e4defrag", "-c", "--", context.mountPoint()}, {}, {},
                                        std::chrono::milliseconds(3000), std::nullopt, false);
    if (after.stopped != StopReason::None) return stoppedResult(after.stopped);
    const Score scoreAfter = readScore(after);
    std::string text = "fragmentation score " + scoreText(scoreBefore) + " -> " + scoreText(scoreAfter);
    text += ", " + std::to_string(work.filesDone) + (work.filesDone == 1 ? " file" : " files") + " defragmented";
    if (work.filesFailed) text += ", " + std::to_string(work.filesFailed) + " could not be moved";
    StepResult done{Outcome::Done, text, StopReason::None};
    done.figures.fragmentationBefore = scoreBefore.value;
    done.figures.fragmentationAfter = scoreAfter.value;
    done.figures.filesMoved = static_cast<std::uint64_t>(work.filesDone);
    return done;
}

StepResult runE2fsckReadOnly(StepContext& context) {
    // -f: check even when the filesystem says it is clean; -n: open it read-only and answer no to every repair.
    const ToolResult check = runForStep(context, {"e2fsck", "-f", "-n", "--", context.device()});
    if (check.stopped != StopReason::None) return stoppedResult(check.stopped);
    if (check.exitedWith(0)) return {Outcome::Done, "no errors found", StopReason::None};
    // e2fsck's bit 4: errors left uncorrected, which with -n means errors found.
    if (check.started && check.signal == 0 && (check.exitCode & 4) && !(check.exitCode & 8))
        return {Outcome::ProblemFound, "e2fsck found errors; repair it with e2fsck while it is unmounted",
                StopReason::None};
    return failedResult(check);
}

}  // namespace disks
