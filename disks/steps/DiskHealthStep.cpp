// A disk's own health: smartctl's answer read as JSON, weighed against what
// the last check kept of the disk, and its self-test asked when it is due.

#include "plan/DiskHealth.h"
#include "steps/HealthReads.h"
#include "steps/Steps.h"

#include <algorithm>

namespace disks {

namespace {

const DiskRecord* keptRecord(const StepContext& context) {
    const auto& records = context.filesystem.diskRecords;
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const DiskRecord& record) { return record.device == context.step.target; });
    return found == records.end() ? nullptr : &*found;
}

// The JSON in its pretty form, one value a line: the engine's tool runner
// keeps lines of a bounded length, which the one-line form of a disk with
// long logs would pass. Each line is gathered here, none goes to the details.
// The run's reads ahead have it in hand, unless this disk was not among them.
SmartctlAnswer askSmartctl(StepContext& context, const std::string& device) {
    if (context.healthReads)
        if (std::optional<SmartctlAnswer> readAhead = context.healthReads->take(device)) return std::move(*readAhead);
    std::string output;
    const ToolResult result = runForStep(context, {"smartctl", "--json", "-a", device},
                                         StepToolOptions()
                                             .seeingLines([&output](const std::string& line) {
                                                 if (output.size() < kLongestSmartctlAnswer) output += line + "\n";
                                                 return false;
                                             })
                                             .boundBy(Clock::now() + kSmartctlLimit)
                                             .withoutBudget());
    return smartctlAnswerOf(result, std::move(output));
}

// Bits 0 to 2 of smartctl's exit status: its command line, the device's
// opening, a command the disk refused. Any of them: the self-test was not asked.
bool askSelfTest(StepContext& context, const std::string& device, const std::string& kind, std::string& why) {
    const ToolResult result = runForStep(context, {"smartctl", "--json", "-t", kind, device},
                                         StepToolOptions()
                                             .seeingLines([](const std::string&) { return false; })
                                             .boundBy(Clock::now() + kSmartctlLimit)
                                             .withoutBudget());
    if (result.started && result.signal == 0 && result.stopped == StopReason::None && result.exitCode >= 0 &&
        (result.exitCode & 0x7) == 0)
        return true;
    if (!result.started)
        why = result.startError;
    else if (result.signal != 0 || !result.waitError.empty())
        why = "smartctl " + howItEnded(result);
    else
        why = "smartctl refused it (exit status " + std::to_string(result.exitCode) + ")";
    return false;
}

}  // namespace

StepResult runDiskHealth(StepContext& context) {
    const std::string& device = context.step.target;
    const SmartctlAnswer answer = askSmartctl(context, device);
    // A read the run's stop ended tells nothing of the disk: its record stays as the last check kept it.
    if (answer.cutShort)
        if (std::optional<StepResult> stopped = whenStopped(stopReasonNow(context.shouldStop))) {
            stopped->lineTarget = diskTarget(device, {});
            return *stopped;
        }
    const SmartReading reading = readSmartctlAnswer(answer);
    const DiskRecord* kept = keptRecord(context);
    HealthVerdict verdict =
        judgeHealth(reading, device, kept ? std::optional<DiskRecord>(*kept) : std::nullopt, context.now);

    const std::string& kind = context.step.selfTest;
    // A failing disk is asked for nothing more: its own record already tells,
    // and a self-test reads it through while its data may still be copied off.
    if (!kind.empty() && reading.health == DiskHealth::Problem) {
        verdict.text += "; no self-test asked of a failing disk";
    } else if (!kind.empty() && reading.health == DiskHealth::Ok && reading.selfTestSupported) {
        if (reading.selfTest == "running") {
            verdict.text += "; a self-test is running, left alone";
        } else {
            std::string why;
            if (askSelfTest(context, device, kind, why)) {
                verdict.record.selfTestAsked = context.now;
                verdict.text += "; its " + kind + " self-test was asked, its result is read at the next check";
            } else {
                verdict.text += "; its " + kind + " self-test could not be asked: " + why;
            }
        }
    }

    StepResult result(verdict.outcome, verdict.text);
    result.lineTarget = diskTarget(device, reading.model);
    result.diskRecord = std::move(verdict.record);
    // The run writes the finding from the step's target (the device), its
    // name and these: "@finding health /dev/sda - health model=... reallocated=...".
    if (verdict.finding) {
        result.problemKind = FindingKind::Health;
        result.findingFigures = verdict.finding->figures;
    }
    return result;
}

}  // namespace disks
