// The steps for btrfs.

#include "kernel/BtrfsChunks.h"
#include "kernel/BtrfsKernel.h"
#include "steps/FileDefrag.h"
#include "kernel/KernelLog.h"
#include "wire/LineProtocol.h"
#include "state/Results.h"
#include "steps/FileMoves.h"
#include "steps/Probes.h"
#include "steps/Steps.h"
#include "kernel/TextScan.h"
#include "model/Words.h"

#include "wire/Complain.h"

#include <algorithm>
#include <unistd.h>

namespace disks {

namespace {

constexpr auto kScrubProgressEvery = std::chrono::seconds(3);
// A cancelled scrub or balance ends after the kernel has finished the piece in hand.
constexpr auto kCancelGrace = std::chrono::seconds(20);

// The bound of "btrfs scrub status", "scrub cancel" and "balance cancel".
constexpr auto kBtrfsQuickLimit = std::chrono::seconds(30);

struct ScrubCounts {
    std::uint64_t uncorrectable = 0, corrected = 0, found = 0;
    bool seen = false;
};

ScrubCounts readScrubCounts(const std::vector<std::string>& lines) {
    ScrubCounts counts;
    for (const std::string& line : lines) {
        const std::string text = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
        auto add = [&](const char* key, std::uint64_t& into) {
            if (startsWith(text, key))
                if (auto value = parseNumber(text.substr(std::string(key).size()))) {
                    into += *value;
                    counts.seen = true;
                }
        };
        std::uint64_t ignored = 0;
        add("uncorrectable_errors:", counts.uncorrectable);
        add("corrected_errors:", counts.corrected);
        add("read_errors:", counts.found);
        add("csum_errors:", counts.found);
        add("verify_errors:", counts.found);
        add("super_errors:", counts.found);
        add("data_bytes_scrubbed:", ignored);
    }
    return counts;
}

std::optional<double> scrubPercent(const std::string& mountPoint) {
    const ToolResult status = runQuickTool({"btrfs", "scrub", "status", "--", mountPoint}, kBtrfsQuickLimit);
    for (const std::string& line : status.lines) {
        if (line.find("Bytes scrubbed:") == std::string::npos) continue;
        const size_t open = line.rfind('('), percentSign = line.rfind('%');
        if (open == std::string::npos || percentSign == std::string::npos || percentSign < open) continue;
        try {
            return std::stod(line.substr(open + 1, percentSign - open - 1));
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The damaged files' names go to root alone: to stderr, which the service's
// journal keeps, never into the line or the kept results that users read.
void tellDamagedFiles(const std::string& mountPoint, const std::set<std::string>& paths) {
    for (const std::string& path : paths) {
        complain(escapeTarget(mountPoint) + ": a damaged file: " + escapeTarget(path));
    }
}

// The damage a complete scrub found, told against what the scrub before it
// found: one count of blocks and of files, the same in the line, the kept
// results and the finding. Blocks found before are still damaged since then,
// not new errors; a block no longer reported has been rewritten or freed.
StepResult damagedResult(StepContext& context, const ScrubCounts& counts, const ScrubDamage& found) {
    tellDamagedFiles(context.mountPoint(), found.paths);
    std::map<std::uint64_t, std::time_t>& known = context.state.btrfsDamagedBlocks;
    std::map<std::uint64_t, std::time_t> now;
    bool fresh = false;
    for (std::uint64_t block : found.blocks) {
        const auto was = known.find(block);
        fresh = fresh || was == known.end();
        now[block] = was == known.end() ? context.now : was->second;
    }
    known = now;

    Damage damage;
    // The kernel's log may leave out blocks when it names many: the scrub's own count is the whole one.
    damage.blocks = std::max<std::uint64_t>(counts.uncorrectable, found.blocks.size());
    damage.files = found.paths.size();
    const std::optional<Damage>& before = context.state.damage;
    if (!before) {
        damage.since = context.now;
        damage.change = DamageChange::New;
    } else {
        damage.since = before->since;
        damage.change = damage.blocks > before->blocks || damage.files > before->files || fresh
                            ? DamageChange::Grown
                            : DamageChange::Unchanged;
    }
    context.state.damage = damage;

    std::string what = plural(damage.blocks, "block", "blocks") + " that cannot be corrected";
    if (damage.files > 0) what += ", in " + plural(damage.files, "file", "files");
    std::string text;
    switch (damage.change) {
    case DamageChange::New: text = "damage found: " + what; break;
    case DamageChange::Unchanged: text = "still damaged since " + isoDate(damage.since) + ": " + what; break;
    case DamageChange::Grown: text = "damage grown since " + isoDate(damage.since) + ": " + what; break;
    }
    if (counts.corrected > 0) text += "; " + plural(counts.corrected, "other error", "other errors") + " corrected";
    text += std::string("; ") + kDamageAdvice;
    StepResult result =
        withErrorsFound(problemResult(FindingKind::Damage, text), counts.uncorrectable + counts.corrected);
    for (const auto& [name, value] : damageFigures(damage)) result.withFigure(name, value);
    result.withFigure("corrected", counts.corrected);
    result.damagedFiles = std::vector<std::string>(found.paths.begin(), found.paths.end());
    return result;
}

}  // namespace

StepResult runBtrfsDeviceStats(StepContext& context) {
    // The kernel's own counters on a handle of the mount point: no tool per filesystem at every check.
    const auto devices = readBtrfsDeviceCounters(context.mountPoint());
    if (!devices) return failedResult("the device error counters cannot be read");
    std::uint64_t sum = 0;
    for (const BtrfsDeviceCounters& device : *devices) {
        sum += device.sum();
        if (!context.detail) continue;
        for (std::size_t i = 0; i < device.values.size(); ++i)
            context.detail("[" + device.path + "]." + kBtrfsCounterNames[i] + " " + std::to_string(device.values[i]));
    }
    std::uint64_t& acknowledged = context.state.btrfsErrorsAcknowledged;
    // Fewer than acknowledged: someone has reset the counters; count from where they are now.
    if (sum < acknowledged) acknowledged = sum;
    if (sum == 0) return doneResult("no device errors recorded");
    // The count itself grows with each scrub that reads a damaged block again: it is no news.
    if (sum == acknowledged) return doneResult("no new device errors since the last complete scrub");
    return problemResult(FindingKind::RecordedErrors,
                         plural(sum - acknowledged, "new device error", "new device errors") + ", " +
                             std::to_string(sum) + " in all")
        .withFigure("errors", sum)
        .withFigure("new", sum - acknowledged);
}

StepResult runBtrfsScrub(StepContext& context) {
    const std::string mountPoint = context.mountPoint();
    // A scrub cancelled at the budget keeps its place; "resume" goes on from there.
    auto cancel = [mountPoint] { runQuickTool({"btrfs", "scrub", "cancel", "--", mountPoint}, kBtrfsQuickLimit); };
    auto outerStop = context.shouldStop;
    Clock::time_point nextProgress = Clock::now() + kScrubProgressEvery;
    StepContext watched = context;
    watched.shouldStop = [&]() {
        if (context.percent && Clock::now() >= nextProgress) {
            if (auto percent = scrubPercent(mountPoint)) context.percent(*percent);
            nextProgress = Clock::now() + kScrubProgressEvery;
        }
        return stopReasonNow(outerStop);
    };

    // The kernel names each block it could not correct, and its file, in its log.
    KernelLog log;
    ToolResult scrub;
    bool resumed = false;
    if (context.state.scrubInterrupted) {
        scrub = runForStep(watched, {"btrfs", "scrub", "resume", "-B", "-R", "--", mountPoint},
                           StepToolOptions().endingBy(cancel, kCancelGrace));
        resumed = scrub.stopped != StopReason::None || !scrub.exitedWith(2);
        // Exit 2 is "nothing to resume": the kept place is gone; start afresh.
    }
    if (!resumed)
        scrub = runForStep(watched, {"btrfs", "scrub", "start", "-B", "-R", "--", mountPoint},
                           StepToolOptions().endingBy(cancel, kCancelGrace));

    const ScrubCounts counts = readScrubCounts(scrub.lines);
    if (scrub.stopped != StopReason::None) {
        // A resumed scrub tells only of its own part: it may go on from here only
        // when this part is known to be clean, or its end would acknowledge errors
        // that no finished scrub has looked at again.
        context.state.scrubInterrupted =
            counts.seen && counts.uncorrectable == 0 && counts.corrected == 0 && counts.found == 0;
        return stoppedResult(scrub.stopped);
    }
    // Exit 3: uncorrectable errors were found, which the counts tell.
    if (!counts.seen || !scrub.started || scrub.signal || (scrub.exitCode != 0 && scrub.exitCode != 3)) {
        if (scrub.started && !scrub.signal) context.state.scrubInterrupted = false;
        return failedResult(scrub);
    }
    context.state.scrubInterrupted = false;
    context.state.lastScrub = context.now;
    // A complete scrub has read every block and told what it found: the device
    // counters it made grow (each damaged block read again counts again) are
    // of its own finding, and no new errors of the disk.
    if (auto sum = probeBtrfsDeviceErrors(mountPoint)) context.state.btrfsErrorsAcknowledged = *sum;
    if (counts.uncorrectable > 0) {
        return damagedResult(
            context, counts,
            readScrubDamage(log.newMessages(), context.filesystem.device.kernelName, context.device()));
    }
    context.state.btrfsDamagedBlocks.clear();
    context.state.damage.reset();
    StepResult clean = withErrorsFound(doneResult("no errors found"), 0);
    if (counts.corrected > 0 || counts.found > 0) {
        const std::uint64_t found = std::max(counts.found, counts.corrected);
        clean = withErrorsFound(doneResult(plural(found, "error", "errors") + " found, all corrected"), found);
    }
    clean.damagedFiles = std::vector<std::string>{};
    return clean;
}

StepResult runBtrfsDefrag(StepContext& context) {
    // Files that share data with a snapshot or a reflinked copy are left alone
    // (rewriting them would unshare the data and use the space twice). The
    // kernel's own defragmentation runs on the pinned handle: `btrfs
    // filesystem defragment` would look the path up again, through folders
    // users own.
    return runFileDefragStep(context, moveBtrfsFile);
}

StepResult runBtrfsBalance(StepContext& context) {
    const std::string mountPoint = context.mountPoint();
    // The emptiest chunks first: each pass moves only chunks at most this full,
    // which is quick and frees whole chunks without rewriting the filesystem.
    const std::vector<std::string> filters = {"-dusage=0", "-dusage=5", "-dusage=10", "-musage=0", "-musage=5"};
    const auto chunksBefore = countBtrfsChunks(mountPoint);
    auto cancel = [mountPoint] { runQuickTool({"btrfs", "balance", "cancel", "--", mountPoint}, kBtrfsQuickLimit); };
    std::uint64_t relocated = 0;
    for (size_t i = 0; i < filters.size(); ++i) {
        if (context.percent) context.percent(100.0 * static_cast<double>(i) / static_cast<double>(filters.size()));
        const ToolResult pass = runForStep(context, {"btrfs", "balance", "start", filters[i], "--", mountPoint},
                                           StepToolOptions().endingBy(cancel, kCancelGrace));
        if (auto stopped = whenStopped(pass.stopped)) return *stopped;
        if (!pass.exitedWith(0)) return failedResult(pass);
        for (const std::string& line : pass.lines)
            if (auto count = numberAfter(line, "had to relocate ")) relocated += *count;
    }
    if (context.percent) context.percent(100.0);
    context.state.lastBalance = context.now;
    const auto chunksAfter = countBtrfsChunks(mountPoint);
    if (chunksBefore && chunksAfter) {
        const std::uint64_t freed = *chunksBefore > *chunksAfter ? *chunksBefore - *chunksAfter : 0;
        StepResult done = doneResult(plural(freed, "chunk", "chunks") + " freed");
        done.figures.chunksFreed = freed;
        return done;
    }
    return doneResult(plural(relocated, "chunk", "chunks") + " relocated");
}

}  // namespace disks
