#include "steps/ToolRunner.h"

#include "plan/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <iterator>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace disks {

namespace {

constexpr const char* kToolFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Splits what the tool wrote into lines; a carriage return ends a line too, as
// progress counters redraw their line with it.
class LineSplitter {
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

struct SpawnAttributes {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

void signalGroup(pid_t pid, int sig) {
    if (::kill(-pid, sig) != 0) ::kill(pid, sig);
}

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

// A tool started: its process, the read end of its output, and a handle on
// the process itself (readable once it has ended) when the kernel gives one.
struct StartedTool {
    pid_t pid = 0;
    UniqueFd output;
    UniqueFd process;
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
        result.startError = run.argv.front() + " is not installed";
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

    SpawnAttributes spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), 2);
    // Only the three standard handles reach the tool: a lock the engine holds
    // must not outlive it in a tool that keeps running.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);

    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // SIGCHLD too: a tool that starts its own children must be able to reap them.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    // Its own process group: a Ctrl+C at the terminal reaches the engine alone,
    // which then ends the tool the way that tool needs.
    posix_spawnattr_setpgroup(&spawn.attr, 0);
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const std::string& word : run.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    char pathVar[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char localeVar[] = "LC_ALL=C";
    char* envp[] = {pathVar, localeVar, nullptr};

    const int spawnError = ::posix_spawn(&tool.pid, program.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp);
    // The tool's copy alone keeps the pipe open: its end is the end of the output.
    writeEnd.reset();
    if (spawnError != 0) {
        result.startError = program + ": " + std::strerror(spawnError);
        return std::nullopt;
    }
    result.started = true;
    // (The C library's wrapper of this call is declared without C linkage in Debian 12's headers.)
    tool.process.reset(static_cast<int>(::syscall(SYS_pidfd_open, tool.pid, 0)));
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
    LineSplitter splitter_;
    std::deque<std::string> kept_;
};

// How the wait for a tool's end came out.
struct ToolEnd {
    bool ended = false;
    int exitCode = -1;  // when it exited by itself
    int signal = 0;     // when a signal ended it
    std::string error;  // when its end was seen but not how it ended
};

// Whether the tool has ended, without waiting: its status when it has. The
// handle on the process is waited on (P_PIDFD), which needs no PID that could
// be another's by now. ECHILD means the tool is no child to wait for any more
// (a parent that ignores SIGCHLD makes the kernel reap it at once): it has
// ended, its status is lost. Any other failure ends the wait too, in words.
ToolEnd reapIfEnded(const StartedTool& tool) {
    ToolEnd end;
    for (;;) {
        siginfo_t info{};
        const int got = tool.process
                            ? ::waitid(P_PIDFD, static_cast<id_t>(tool.process.get()), &info, WEXITED | WNOHANG)
                            : ::waitid(P_PID, static_cast<id_t>(tool.pid), &info, WEXITED | WNOHANG);
        if (got == 0 && info.si_pid == 0) return end;  // still running
        end.ended = true;
        if (got == 0) {
            if (info.si_code == CLD_EXITED)
                end.exitCode = info.si_status;
            else
                end.signal = info.si_status;
            return end;
        }
        if (errno == EINTR) continue;
        end.error = errno == ECHILD ? std::string("its end could not be learnt (no child to wait for: ") +
                                          std::strerror(errno) + ")"
                                    : std::string("waiting for its end failed: ") + std::strerror(errno);
        return end;
    }
}

// Reads the tool's lines and watches its stop conditions until it has ended.
ToolEnd pumpUntilEnded(const ToolRun& run, StartedTool& tool, ToolLines& lines, ToolResult& result) {
    const Clock::time_point deadline = run.deadline ? *run.deadline : Clock::now() + kToolRunLimit;
    // When a tool that was asked to end gets SIGKILL; max: not asked.
    Clock::time_point killAt = Clock::time_point::max();
    auto askToStop = [&](StopReason reason) {
        if (result.stopped != StopReason::None) return;
        result.stopped = reason;
        if (run.askToEnd)
            run.askToEnd();
        else
            signalGroup(tool.pid, SIGTERM);
        killAt = Clock::now() + run.grace;
    };
    for (;;) {
        // The process's handle is readable when the tool has ended: a tool
        // closes its output a moment before it can be reaped, and waiting out
        // a poll interval there would cost every short tool a tenth of a second.
        pollfd entries[2];
        nfds_t count = 0;
        if (tool.output) entries[count++] = {tool.output.get(), POLLIN, 0};
        if (tool.process) entries[count++] = {tool.process.get(), POLLIN, 0};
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

        if (ToolEnd end = reapIfEnded(tool); end.ended) return end;
        if (result.stopped == StopReason::None) {
            const StopReason reason = stopReasonNow(run.shouldStop);
            if (reason != StopReason::None)
                askToStop(reason);
            else if (Clock::now() >= deadline)
                askToStop(StopReason::Deadline);
        } else if (Clock::now() >= killAt) {
            signalGroup(tool.pid, SIGKILL);
            killAt = Clock::time_point::max();
        }
    }
}

// What the tool wrote just before it ended, and how it ended.
void finishResult(StartedTool& tool, ToolLines& lines, const ToolEnd& end, ToolResult& result) {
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
    const ToolEnd end = pumpUntilEnded(run, *tool, lines, result);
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
    const std::string how = !result.waitError.empty() ? result.waitError
                            : result.signal           ? "ended by signal " + std::to_string(result.signal)
                                                      : "exit code " + std::to_string(result.exitCode);
    return chosen.empty() ? how : chosen + "; " + how;
}

}  // namespace disks
