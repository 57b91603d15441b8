#pragma once

// The run's disks' health read ahead of their steps, a few disks at a time:
// each smartctl answers in a moment but costs its start, and one after another
// on many disks those starts were most of a check with nothing else due. Only
// the read (`smartctl --json -a`) is asked ahead, never a self-test; each
// disk's step takes its own answer when its turn comes, and a step whose
// answer was not read ahead reads it itself.

#include "machine/SmartReading.h"
#include "kernel/ToolRunner.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace disks {

// smartctl answers at once unless the disk or its bridge hangs: no check waits on one for long.
inline constexpr auto kSmartctlLimit = std::chrono::seconds(60);
// More than any disk's answer; a tool that writes on past it is not read further.
inline constexpr std::size_t kLongestSmartctlAnswer = 4 * 1024 * 1024;
// How many disks are read at once, and how far ahead of the step in hand.
inline constexpr std::size_t kHealthReadsAtOnce = 8;

// smartctl's answer from its run: `output` is what it wrote, one line each.
SmartctlAnswer smartctlAnswerOf(const ToolResult& result, std::string output);

class HealthReads {
public:
    // `disks` in the order their steps run; `stopAsked` ends the reads in hand and starts no more.
    HealthReads(const std::vector<std::string>& disks, std::function<bool()> stopAsked,
                std::size_t atOnce = kHealthReadsAtOnce);
    // Ends the reads still running (SIGTERM, then SIGKILL) and waits for them.
    ~HealthReads();
    HealthReads(const HealthReads&) = delete;
    HealthReads& operator=(const HealthReads&) = delete;

    // The disk's answer, waiting for it; nothing when it was not read ahead.
    // The disks before it are given up: their steps did not run.
    std::optional<SmartctlAnswer> take(const std::string& disk);

private:
    struct Slot {
        std::string disk;
        bool done = false;
        std::optional<SmartctlAnswer> answer;
    };
    void readInTurn();

    std::vector<Slot> slots_;
    std::function<bool()> stopAsked_;
    const std::size_t atOnce_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;              // the next disk to read
    std::size_t wanted_ = 0;            // the first disk whose step has not taken its answer
    std::atomic<bool> ending_ = false;  // also read by the reads' stop conditions
    std::vector<std::thread> readers_;
};

}  // namespace disks
