#include "kernel/ToolRunner.h"

#include "base/ChildProcess.h"
#include "base/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <iterator>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace disks {

namespace {

constexpr const char* kToolFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Splits what the tool wrote into lines; a carriage return ends a line too, as
// progress counters redraw their line with it.
class ToolLineSplitter {
public:
    template <typename Emit>
    void feed(const char* data, size_t size, Emit&& emit) {
        for (size_t i = 0; i < size; ++i) {
            const char c = data[i];
            const bool afterReturn = lastWasReturn_;
            lastWasReturn_ = c == '\r';
            if (c == '\n' || c == '\r') {
                // "\r\n" ends one line, not two.
                if (!partial_.empty() || (c == '\n' && !afterReturn)) emit(partial_);
                partial_.clear();
            } else if (partial_.size() < kLongestToolLine) {
                partial_ += c;
            }
        }
    }
    template <typename Emit>
    void finish(Emit&& emit) {
        if (!partial_.empty()) emit(partial_);
        partial_.clear();
    }

private:
    std::string partial_;
    bool lastWasReturn_ = false;
};

// `first` and then `words`, out of line with the literal whole in the binary:
// folded in place, the compiler writes a literal in 16-byte pieces, and the
// package's checker takes " is not installe" for a misspelling.
[[gnu::noipa]] std::string joined(const std::string& first, const char* words) { return first + words; }

}  // namespace

std::string findTool(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    for (const char* folder : kToolFolders) {
        const std::string path = std::string(folder) + "/" + name;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

namespace {

// A tool started: its process, and the read end of its output.
struct StartedTool {
    Child process;
    UniqueFd output;
};

// Starts the tool with its output on a pipe: nothing when it could not be
// started, with why in `result`.
std::optional<StartedTool> startTool(const ToolRun& run, ToolResult& result) {
    if (!run.argv.empty()) result.tool = run.argv.front();
    if (run.argv.empty()) {
        result.startError = "no tool named";
        return std::nullopt;
    }
    const std::string program = findTool(run.argv.front());
    if (program.empty()) {
        result.startError = joined(run.argv.front(), " is not installed");
        return std::nullopt;
    }

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.startError = std::string("no pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    StartedTool tool;
    tool.output.reset(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    ChildStart start;
    start.program = program;
    start.argv = run.argv;
    start.environment = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    // Only the three standard handles reach the tool: a lock the engine holds
    // must not outlive it in a tool that keeps running.
    start.handles = {{0, kNullHandle}, {1, writeEnd.get()}, {2, writeEnd.get()}};
    // Its own process group: a Ctrl+C at the terminal reaches the engine alone,
    // which then ends the tool the way that tool needs.
    start.ownProcessGroup = true;
    tool.process = startChild(start);
    // The tool's copy alone keeps the pipe open: its end is the end of the output.
    writeEnd.reset();
    if (!tool.process.started()) {
        result.startError = tool.process.startError();
        return std::nullopt;
    }
    result.started = true;
    return tool;
}

// Keeps a tool's last lines, and gives each to the run as it comes. A tool
// that writes without end must not fill the engine's memory: the last lines
// hold its summary and its error.
class ToolLines {
public:
    explicit ToolLines(const ToolRun& run) : run_(run) {}
    void feed(const char* data, size_t size) {
        splitter_.feed(data, size, [this](const std::string& line) { emit(line); });
    }
    std::vector<std::string> finish() {
        splitter_.finish([this](const std::string& line) { emit(line); });
        return {std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end())};
    }

private:
    void emit(const std::string& line) {
        kept_.push_back(line);
        if (kept_.size() > kKeptToolLines) kept_.pop_front();
        if (run_.onLine) run_.onLine(line);
    }
    const ToolRun& run_;
    ToolLineSplitter splitter_;
    std::deque<std::string> kept_;
};

// Reads the tool's lines and watches its stop conditions until it has ended.
ChildEnd pumpUntilEnded(const ToolRun& run, StartedTool& tool, ToolLines& lines, ToolResult& result) {
    const Clock::time_point deadline = run.deadline ? *run.deadline : Clock::now() + kToolRunLimit;
    // When a tool that was asked to end gets SIGKILL; max: not asked.
    Clock::time_point killAt = Clock::time_point::max();
    auto askToStop = [&](StopReason reason) {
        if (result.stopped != StopReason::None) return;
        result.stopped = reason;
        if (run.askToEnd)
            run.askToEnd();
        else
            tool.process.signal(SIGTERM, true);
        killAt = Clock::now() + run.grace;
    };
    for (;;) {
        // The process's handle is readable when the tool has ended: a tool
        // closes its output a moment before it can be reaped, and waiting out
        // a poll interval there would cost every short tool a tenth of a second.
        pollfd entries[2];
        nfds_t count = 0;
        if (tool.output) entries[count++] = {tool.output.get(), POLLIN, 0};
        if (tool.process.handle() >= 0) entries[count++] = {tool.process.handle(), POLLIN, 0};
        if (count == 0) {
            std::this_thread::sleep_for(kPollInterval);
        } else if (::poll(entries, count, static_cast<int>(kPollInterval.count())) > 0 && tool.output &&
                   entries[0].revents != 0) {
            char buffer[4096];
            const ssize_t got = ::read(tool.output.get(), buffer, sizeof buffer);
            if (got > 0)
                lines.feed(buffer, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                tool.output.reset();
        }

        if (ChildEnd end = tool.process.reapIfEnded(); end.ended) return end;
        if (result.stopped == StopReason::None) {
            const StopReason reason = stopReasonNow(run.shouldStop);
            if (reason != StopReason::None)
                askToStop(reason);
            else if (Clock::now() >= deadline)
                askToStop(StopReason::Deadline);
        } else if (Clock::now() >= killAt) {
            tool.process.signal(SIGKILL, true);
            killAt = Clock::time_point::max();
        }
    }
}

// What the tool wrote just before it ended, and how it ended.
void finishResult(StartedTool& tool, ToolLines& lines, const ChildEnd& end, ToolResult& result) {
    if (tool.output) {
        const int flags = ::fcntl(tool.output.get(), F_GETFL);
        ::fcntl(tool.output.get(), F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(tool.output.get(), buffer, sizeof buffer)) > 0)
            lines.feed(buffer, static_cast<size_t>(got));
        tool.output.reset();
    }
    result.lines = lines.finish();
    result.waitError = end.error;
    result.exitCode = end.exitCode;
    result.signal = end.signal;
}

}  // namespace

ToolResult runTool(const ToolRun& run) {
    ToolResult result;
    std::optional<StartedTool> tool = startTool(run, result);
    if (!tool) return result;
    ToolLines lines(run);
    const ChildEnd end = pumpUntilEnded(run, *tool, lines, result);
    finishResult(*tool, lines, end, result);
    return result;
}

ToolResult runQuickTool(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    ToolRun run;
    run.argv = std::move(argv);
    run.deadline = Clock::now() + limit;
    return runTool(run);
}

std::string failureText(const ToolResult& result) {
    if (!result.started) return result.startError;
    auto trimmed = [](const std::string& line) {
        const size_t start = line.find_first_not_of(" \t");
        return start == std::string::npos ? std::string() : line.substr(start);
    };
    // Output and error lines reach the pipe in the order the tool flushed them,
    // so the error a tool names itself with is looked for first.
    std::string chosen;
    for (auto it = result.lines.rbegin(); it != result.lines.rend() && chosen.empty(); ++it)
        if (!result.tool.empty() && it->rfind(result.tool + ":", 0) == 0) chosen = trimmed(*it);
    for (auto it = result.lines.rbegin(); it != result.lines.rend() && chosen.empty(); ++it)
        if (it->find("ERROR") != std::string::npos || it->find("rror:") != std::string::npos) chosen = trimmed(*it);
    for (auto it = result.lines.rbegin(); it != result.lines.rend() && chosen.empty(); ++it) chosen = trimmed(*it);
    const std::string how = howItEnded(result);
    return chosen.empty() ? how : chosen + "; " + how;
}

std::string howItEnded(const ToolResult& result) {
    if (!result.waitError.empty()) return result.waitError;
    if (result.signal) return "ended by signal " + std::to_string(result.signal);
    return "exit code " + std::to_string(result.exitCode);
}

}  // namespace disks
