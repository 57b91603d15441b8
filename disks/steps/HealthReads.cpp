/*
 * Reads several disks' health in background threads and hands each answer to the step that asks
 * for it. Readers claim slots in order through `next_`, staying within a window that starts at
 * `wanted_`; take() moves the window on. One mutex guards the slots and both positions, and one
 * condition variable wakes readers and takers alike. The mutex is released while smartctl runs, so
 * a slow disk holds up only its own reader and whoever waits for that disk.
 */
#include "steps/HealthReads.h"

#include "kernel/TextScan.h"

#include <algorithm>

namespace disks {

SmartctlAnswer smartctlAnswerOf(const ToolResult& result, std::string output) {
    SmartctlAnswer answer;
    answer.installed = result.started || findTool("smartctl") != "";
    answer.answered = result.started && result.stopped == StopReason::None && result.signal == 0;
    // Ended by the run as it stopped, or by someone else: neither is a disk that did not answer in time.
    answer.cutShort = result.stopped != StopReason::None && result.stopped != StopReason::Deadline;
    // A run ended by its deadline is not cut short: it counts as a disk that did not answer.
    if (answer.cutShort)
        answer.unanswered = "smartctl was ended as the run stopped";
    else if (result.started && result.stopped == StopReason::None && result.signal != 0)
        answer.unanswered = "smartctl " + howItEnded(result);
    answer.exitStatus = result.exitCode;
    answer.output = std::move(output);
    return answer;
}

HealthReads::HealthReads(const std::vector<std::string>& disks, std::function<bool()> stopAsked, std::size_t atOnce)
    : stopAsked_(std::move(stopAsked)), atOnce_(std::max<std::size_t>(atOnce, 1)) {
    // A disk named twice gets one slot, so its second take() finds nothing. The slots are complete
    // before a thread starts and do not grow later, which keeps references to them valid.
    for (const std::string& disk : disks)
        if (std::none_of(slots_.begin(), slots_.end(), [&disk](const Slot& slot) { return slot.disk == disk; }))
            slots_.push_back(Slot{disk, false, std::nullopt});
    const std::size_t readers = std::min(atOnce_, slots_.size());
    for (std::size_t i = 0; i < readers; ++i) readers_.emplace_back([this] { readInTurn(); });
}

HealthReads::~HealthReads() {
    {
        // Setting the flag under the mutex keeps a reader from missing the wake-up between testing
        // its condition and going to sleep.
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    for (std::thread& reader : readers_) reader.join();
}

void HealthReads::readInTurn() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // With `atOnce_` 8 and `wanted_` 0, slots 0 to 7 may start; slot 8 waits until the first
        // answer is taken.
        changed_.wait(lock, [this] { return ending_ || next_ >= slots_.size() || next_ < wanted_ + atOnce_; });
        if (ending_ || next_ >= slots_.size()) return;
        Slot& slot = slots_[next_++];
        const std::string disk = slot.disk;
        lock.unlock();

        // Once a signal asked the engine to stop, the step reads it itself, and is ended as at once.
        std::optional<SmartctlAnswer> answer;
        // When a stop was asked for, the slot is still marked done but without an answer, so
        // take() returns nothing instead of waiting forever. Several readers may call `stopAsked_`
        // at the same time.
        if (!stopAsked_()) {
            std::string output;
            ToolRun run;
            run.argv = {"smartctl", "--json", "-a", disk};
            run.deadline = Clock::now() + kSmartctlLimit;
            run.shouldStop = [this] { return stopAsked_() || ending_ ? StopReason::Signal : StopReason::None; };
            run.onLine = [&output](const std::string& line) {
                if (output.size() < kLongestSmartctlAnswer) output += withoutTerminalCodes(line) + "\n";
            };
            const ToolResult result = runTool(run);
            answer = smartctlAnswerOf(result, std::move(output));
        }

        lock.lock();
        slot.answer = std::move(answer);
        slot.done = true;
        changed_.notify_all();
    }
}

std::optional<SmartctlAnswer> HealthReads::take(const std::string& disk) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The search starts at `wanted_`: a disk already taken or passed over is not found again.
    const auto found = std::find_if(slots_.begin() + static_cast<std::ptrdiff_t>(wanted_), slots_.end(),
                                    [&disk](const Slot& slot) { return slot.disk == disk; });
    if (found == slots_.end()) return std::nullopt;
    const std::size_t position = static_cast<std::size_t>(found - slots_.begin());
    for (std::size_t i = wanted_; i < position; ++i) slots_[i].answer.reset();
    wanted_ = position;
    // Those before it were given up and are not read now.
    next_ = std::max(next_, position);
    changed_.notify_all();
    // The wait ends on `done`, not on an answer being there, since a read may finish with none.
    changed_.wait(lock, [found] { return found->done; });
    std::optional<SmartctlAnswer> answer = std::move(found->answer);
    found->answer.reset();
    wanted_ = position + 1;
    changed_.notify_all();
    return answer;
}

}  // namespace disks
