#pragma once

// Starts one filesystem tool with an argument vector (never a shell) and reads
// its output line by line while watching whether it must end early. The tool
// gets its own process group, an empty stdin, a fixed PATH and the C locale,
// so that its lines read the same on every machine.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace disks {

// Why the engine wants the tool in hand to end before it has finished.
// MemoryBound: the kernel ended a process of the engine's (a tool, or the
// engine's own work) for want of memory under the job's bound, or the engine
// could not allocate what it needed.
enum class StopReason { None, Signal, Deadline, Battery, MemoryBound };

using Clock = std::chrono::steady_clock;

// A tool run given no deadline gets this one: no tool runs without an end.
inline constexpr auto kToolRunLimit = std::chrono::hours(3);
// The most of a tool's output kept in ToolResult::lines (the last lines), and
// the longest line; each line still reaches onLine as it comes.
inline constexpr std::size_t kKeptToolLines = 4000;
inline constexpr std::size_t kLongestToolLine = 16 * 1024;
// How long a tool asked to end has before SIGKILL, unless its run says otherwise.
inline constexpr std::chrono::milliseconds kEndGrace{3000};

struct ToolRun {
    std::vector<std::string> argv;  // argv[0]: the tool's name, looked up in the system folders only
    std::optional<Clock::time_point>
        deadline;  // passed: the tool is asked to end (StopReason::Deadline); empty: kToolRunLimit
    std::function<void(const std::string&)> onLine;  // each line of stdout and stderr, as it comes
    std::function<StopReason()> shouldStop;          // asked a few times a second
    // How the tool is asked to end; empty: SIGTERM to its process group. SIGKILL follows after `grace`.
    std::function<void()> askToEnd;
    std::chrono::milliseconds grace = kEndGrace;
};

struct ToolResult {
    std::string tool;  // argv[0]
    bool started = false;
    std::string startError;                 // why it could not be started
    int exitCode = -1;                      // when it exited by itself
    int signal = 0;                         // when a signal ended it
    std::string waitError;                  // when its end was seen but how it ended could not be learnt
    StopReason stopped = StopReason::None;  // why the engine ended it, if it did
    std::vector<std::string> lines;         // its last kKeptToolLines lines

    bool exitedWith(int code) const { return started && signal == 0 && exitCode == code; }
};

// What a stop condition says now; None when there is none to ask. (Whether a
// signal asked the whole engine to stop is StopSignals' stopRequested().)
inline StopReason stopReasonNow(const std::function<StopReason()>& shouldStop) {
    return shouldStop ? shouldStop() : StopReason::None;
}

// The tool's full path in /usr/sbin, /usr/bin, /sbin or /bin; empty when none holds it.
std::string findTool(const std::string& name);

ToolResult runTool(const ToolRun& run);

// A probe, a cancel or a progress query: a short tool whose lines are read when
// it has ended. No stop condition ends it early, only its bound.
inline constexpr std::chrono::milliseconds kQuickToolLimit = std::chrono::seconds(20);
ToolResult runQuickTool(std::vector<std::string> argv, std::chrono::milliseconds limit = kQuickToolLimit);

// How a started tool ended, in words: "exit code 8", "ended by signal 9", or
// why its end could not be learnt.
std::string howItEnded(const ToolResult& result);

// The tool's own words for a result that is not success: its last line naming
// an error (its own "tool: ..." line first), or its last line, and how it ended.
std::string failureText(const ToolResult& result);

}  // namespace disks
