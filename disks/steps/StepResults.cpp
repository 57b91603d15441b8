/*
 * Turns early stops and failed tools into step results with uniform wording. A step hands its
 * tool's stop reason to whenStopped, which yields nothing for None and otherwise the result from
 * stoppedResult. Failures go through failedResult or its variant without names, and both add the
 * filter note.
 */
#include "steps/StepResults.h"

#include "wire/LineProtocol.h"

#include <algorithm>

namespace disks {

StepResult stoppedResult(StopReason reason, const std::string& done) {
    switch (reason) {
    case StopReason::Signal:
        // With "17 of 60 files done" the text becomes "17 of 60 files done; goes on next run".
        return {Outcome::Stopped, done.empty() ? std::string(kGoesOnText) : done + "; " + kGoesOnText,
                StopReason::Signal};
    case StopReason::Battery:
    // Counts as Done although work is left, and `done` is dropped; only the text and the reason
    // tell it from a complete run.
    case StopReason::Deadline: return {Outcome::Done, kPartialText, reason};
    case StopReason::MemoryBound: return {Outcome::Stopped, kMemoryBoundText, reason};
    case StopReason::None: break;
    }
    return {Outcome::Stopped, kGoesOnText, reason};
}

std::optional<StepResult> whenStopped(StopReason reason, const std::string& done) {
    if (reason == StopReason::None) return std::nullopt;
    return stoppedResult(reason, done);
}

namespace {

std::string filterNote(const ToolResult& result) {
    // EPERM and ENOSYS as the C library words them: what the unit's system
    // call filter answers for a call it does not list.
    const bool refused = result.started && std::any_of(result.lines.begin(), result.lines.end(), [](const auto& line) {
                             return line.find("Operation not permitted") != std::string::npos ||
                                    line.find("Function not implemented") != std::string::npos;
                         });
    return refused ? "; not permitted under the service's system call filter" : "";
}

}  // namespace

StepResult failedResult(const ToolResult& result) {
    return {Outcome::Failed, failureText(result) + filterNote(result), result.stopped};
}

StepResult failedResultWithoutNames(const ToolResult& result) {
    // Without a start there are no output lines, so failureText gives only the start error and can
    // name no file.
    if (!result.started) return failedResult(result);
    return {Outcome::Failed,
            result.tool + " failed, " + howItEnded(result) + "; its own lines are in the journal" + filterNote(result),
            result.stopped};
}

}  // namespace disks
