/*
 * Maps each step kind to its function and gives those functions a common way to run a tool.
 * runStep checks the kind and the mount, then calls the table's function; one such as runTrim
 * calls runForStep, which carries the context's stop conditions and details into runTool.
 */
#include "steps/Steps.h"

#include "model/StepTraits.h"
#include "kernel/TextScan.h"

#include <array>

namespace disks {

ToolResult runForStep(StepContext& context, std::vector<std::string> argv, StepToolOptions options) {
    ToolRun run;
    run.argv = std::move(argv);
    // The step's own deadline wins over the budget. With neither, as for runTrim's
    // withoutBudget(), this stays empty and runTool falls back to kToolRunLimit.
    run.deadline = options.deadline ? options.deadline : (options.useBudget ? context.deadline : std::nullopt);
    run.shouldStop = context.shouldStop;
    run.askToEnd = std::move(options.askToEnd);
    run.grace = options.grace;
    run.onLine = [&context, onLine = std::move(options.onLine)](const std::string& raw) {
        const std::string line = withoutTerminalCodes(raw);
        // The step's reader sees blank lines too; only the details leave them out.
        if (onLine && !onLine(line)) return;
        if (context.detail && line.find_first_not_of(" \t") != std::string::npos) context.detail(line);
    };
    return runTool(run);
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
    {StepKind::DiskHealth, runDiskHealth},
}};
// runStep indexes by the enum's value and never compares `kind`, so a row out of order would run
// the wrong step.
static_assert(coversEveryStepKind(kStepRunners), "kStepRunners needs one row per StepKind, in the enum's order");

}  // namespace

// The mount check comes before the call because mountPoint() dereferences `mount` unchecked.
StepResult runStep(StepKind kind, StepContext& context) {
    if (kind >= StepKind::Count) return failedResult("unknown step");
    // A disk's health is read whether its filesystem is mounted or not.
    if (!traitsOf(kind).onUnmounted && kind != StepKind::DiskHealth && !context.filesystem.mount)
        return failedResult("not mounted");
    return kStepRunners[static_cast<std::size_t>(kind)].run(context);
}

}  // namespace disks
