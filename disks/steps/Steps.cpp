#include "steps/Steps.h"

#include "plan/LineProtocol.h"
#include "plan/StepTraits.h"
#include "steps/TextScan.h"

#include <algorithm>
#include <array>

namespace disks {

ToolResult runForStep(StepContext& context, std::vector<std::string> argv, StepToolOptions options) {
    ToolRun run;
    run.argv = std::move(argv);
    run.deadline = options.deadline ? options.deadline : (options.useBudget ? context.deadline : std::nullopt);
    run.shouldStop = context.shouldStop;
    run.askToEnd = std::move(options.askToEnd);
    run.grace = options.grace;
    run.onLine = [&context, onLine = std::move(options.onLine)](const std::string& raw) {
        const std::string line = withoutTerminalCodes(raw);
        if (onLine && !onLine(line)) return;
        if (context.detail && line.find_first_not_of(" \t") != std::string::npos) context.detail(line);
    };
    return runTool(run);
}

StepResult stoppedResult(StopReason reason, const std::string& done) {
    switch (reason) {
    case StopReason::Signal:
        return {Outcome::Stopped, done.empty() ? std::string(kGoesOnText) : done + "; " + kGoesOnText,
                StopReason::Signal};
    case StopReason::Battery:
    case StopReason::Deadline: return {Outcome::Done, kPartialText, reason};
    case StopReason::None: break;
    }
    return {Outcome::Stopped, kGoesOnText, reason};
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
    if (!result.started) return failedResult(result);
    const std::string how = result.signal ? "ended by signal " + std::to_string(result.signal)
                                          : "exit code " + std::to_string(result.exitCode);
    return {Outcome::Failed,
            result.tool + " failed, " + how + "; its own lines are in the journal" + filterNote(result),
            result.stopped};
}

namespace {

struct StepRunner {
    StepKind kind;
    StepResult (*run)(StepContext&);
};

constexpr std::array<StepRunner, kStepKindCount> kStepRunners = {{
    {StepKind::Ext4ErrorRecord, runExt4ErrorRecord},
    {StepKind::BtrfsDeviceStats, runBtrfsDeviceStats},
    {StepKind::BtrfsScrub, runBtrfsScrub},
    {StepKind::XfsOnlineScrub, runXfsOnlineScrub},
    {StepKind::E2fsckReadOnly, runE2fsckReadOnly},
    {StepKind::XfsRepairReadOnly, runXfsRepairReadOnly},
    {StepKind::FsckFatReadOnly, runFsckFatReadOnly},
    {StepKind::Trim, runTrim},
    {StepKind::Ext4Defrag, runExt4Defrag},
    {StepKind::BtrfsDefrag, runBtrfsDefrag},
    {StepKind::XfsFsr, runXfsFsr},
    {StepKind::BtrfsBalance, runBtrfsBalance},
}};
static_assert(coversEveryStepKind(kStepRunners), "kStepRunners needs one row per StepKind, in the enum's order");

}  // namespace

StepResult runStep(StepKind kind, StepContext& context) {
    if (kind >= StepKind::Count) return {Outcome::Failed, "unknown step", StopReason::None};
    if (!traitsOf(kind).onUnmounted && !context.filesystem.mount)
        return {Outcome::Failed, "not mounted", StopReason::None};
    return kStepRunners[static_cast<std::size_t>(kind)].run(context);
}

}  // namespace disks
