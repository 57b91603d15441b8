// The steps for ext2, ext3 and ext4.

#include "steps/FileDefrag.h"
#include "steps/FileMoves.h"
#include "steps/Probes.h"
#include "steps/Steps.h"
#include "kernel/TextScan.h"

namespace disks {

namespace {

// Whether the superblock already says "with errors", which makes the next mount check it in full.
bool ext4StateHasErrors(const std::string& device) {
    const ToolResult header = runQuickTool({"dumpe2fs", "-h", "--", device});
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
    if (!errors) return failedResult("the error record cannot be read");
    if (*errors == 0) return withErrorsFound(doneResult("no errors recorded"), 0);

    std::string what = std::to_string(*errors) + (*errors == 1 ? " error" : " errors") + " recorded";
    if (ext4StateHasErrors(context.device())) {
        what += "; already marked for a full check at the next mount";
        return withErrorsFound(problemResult(FindingKind::RecordedErrors, what), *errors)
            .withFigure("errors", *errors)
            .withFigure("marked", "yes");
    }
    // As e2scrub does: the superblock's error state makes the next mount (or
    // boot) run a full check; the error count alone would not. A kernel that
    // refuses writes to a mounted device refuses this too: the tool's own words
    // are in the details, and the line tells the user what to do instead.
    const ToolResult mark = runForStep(context, {"tune2fs", "-E", "force_fsck", "--", context.device()});
    const bool marked = mark.exitedWith(0);
    what += marked ? "; marked for a full check at the next mount" : "; " + std::string(kUnmarkedText);
    return withErrorsFound(problemResult(FindingKind::RecordedErrors, what), *errors)
        .withFigure("errors", *errors)
        .withFigure("marked", marked ? "yes" : "no");
}

StepResult runExt4Defrag(StepContext& context) {
    // No tool is given a path here: e4defrag walks and opens by name, which a
    // user who owns a folder on the way can steer. The figure, the walk and
    // the moves are the engine's own, on pinned handles.
    return runFileDefragStep(context, moveExt4File);
}

StepResult runE2fsckReadOnly(StepContext& context) {
    // -f: check even when the filesystem says it is clean; -n: open it read-only and answer no to every repair.
    const ToolResult check = runForStep(context, {"e2fsck", "-f", "-n", "--", context.device()});
    if (auto stopped = whenStopped(check.stopped)) return *stopped;
    if (check.exitedWith(0)) return doneResult("no errors found");
    // e2fsck's bit 4: errors left uncorrected, which with -n means errors found.
    if (check.started && check.signal == 0 && (check.exitCode & 4) && !(check.exitCode & 8))
        return problemResult(FindingKind::Damage, "e2fsck found errors; repair it with e2fsck while it is unmounted")
            .withFigure("repair", "e2fsck");
    return failedResultWithoutNames(check);
}

}  // namespace disks
