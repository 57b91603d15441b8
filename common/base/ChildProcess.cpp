#include "base/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace disks {

namespace {

// The kernel's clone3 arguments, as far as this file uses them (their first
// version; the C library has no wrapper for the call).
struct CloneArgs {
    std::uint64_t flags = 0;
    std::uint64_t pidfd = 0;
    std::uint64_t childTid = 0;
    std::uint64_t parentTid = 0;
    std::uint64_t exitSignal = 0;
    std::uint64_t stack = 0;
    std::uint64_t stackSize = 0;
    std::uint64_t tls = 0;
};

// The kernel's own form of a signal's action (the generic one, with its
// restorer; the C library's sigaction refuses the signals it keeps for its
// threads, which a parent such as make may have left ignored).
struct KernelSignalAction {
    void (*handler)(int) = SIG_DFL;
    unsigned long flags = 0;
    void (*restorer)() = nullptr;
    unsigned long mask = 0;
};

// What the child tells its parent over the error pipe when it cannot become
// the program: which part failed, and errno.
enum class ChildStage : int { Handles, Session, DeathSignal, Folder, Exec };
struct ChildFailure {
    ChildStage stage;
    int error;
};

// Everything the child needs, made before it exists: between the clone and
// the exec it may only make system calls (another thread of the parent may
// have held the allocator's lock at the clone).
struct Prepared {
    std::vector<std::string> words;
    std::vector<char*> argv;
    std::vector<std::string> environmentWords;
    std::vector<char*> envp;
    char* const* environment = nullptr;
    std::vector<ChildHandle> handles;
    std::vector<int> spare;  // one slot per handle, for its copy above every target
    int firstFree = 3;       // the lowest number above every target
    int errorPipe = -1;
    pid_t parent = 0;
};

[[noreturn]] void failInChild(const Prepared& prepared, ChildStage stage) {
    const ChildFailure failure{stage, errno};
    while (::write(prepared.errorPipe, &failure, sizeof failure) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Runs in the child: async-signal-safe calls only.
[[noreturn]] void becomeProgram(Prepared& prepared, const ChildStart& start) {
    // Every signal at its default, then none blocked (the parent blocked them
    // all around the clone, so that no handler of its own runs here).
    const KernelSignalAction byDefault;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::syscall(SYS_rt_sigaction, sig, &byDefault, nullptr, sizeof byDefault.mask);

    if (start.ownSession) {
        if (::setsid() < 0) failInChild(prepared, ChildStage::Session);
    } else if (start.ownProcessGroup) {
        if (::setpgid(0, 0) < 0) failInChild(prepared, ChildStage::Session);
    }
    if (start.deathSignal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, start.deathSignal) < 0) failInChild(prepared, ChildStage::DeathSignal);
        // The parent ended before the signal was asked for: nobody would send it now.
        if (::getppid() != prepared.parent) ::_exit(127);
    }

    // The error pipe and every source first go above all targets, so that no
    // copy to a target closes a source still needed.
    const int errorPipe = ::fcntl(prepared.errorPipe, F_DUPFD_CLOEXEC, prepared.firstFree);
    if (errorPipe < 0) failInChild(prepared, ChildStage::Handles);
    prepared.errorPipe = errorPipe;
    for (std::size_t i = 0; i < prepared.handles.size(); ++i) {
        prepared.spare[i] = ::fcntl(prepared.handles[i].parent, F_DUPFD_CLOEXEC, prepared.firstFree);
        if (prepared.spare[i] < 0) failInChild(prepared, ChildStage::Handles);
    }
    for (int fd = 0; fd < prepared.firstFree; ++fd) {
        bool target = false;
        for (const ChildHandle& handle : prepared.handles) target = target || handle.child == fd;
        if (!target) ::close(fd);
    }
    for (std::size_t i = 0; i < prepared.handles.size(); ++i)
        if (::dup2(prepared.spare[i], prepared.handles[i].child) < 0) failInChild(prepared, ChildStage::Handles);
    // Everything above the targets, the copies and the error pipe among them,
    // goes with the exec.
    if (::syscall(SYS_close_range, static_cast<unsigned>(prepared.firstFree), ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        struct rlimit limit {};
        const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 1 << 20) : 1024;
        for (int fd = prepared.firstFree; fd < static_cast<int>(top); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (!start.folder.empty() && ::chdir(start.folder.c_str()) != 0) failInChild(prepared, ChildStage::Folder);
    ::execve(start.program.c_str(), prepared.argv.data(), prepared.environment);
    failInChild(prepared, ChildStage::Exec);
}

std::string failureWords(const ChildStart& start, const ChildFailure& failure) {
    const std::string why = std::strerror(failure.error);
    switch (failure.stage) {
    case ChildStage::Handles: return start.program + ": its descriptors could not be set up: " + why;
    case ChildStage::Session: return start.program + ": no process group of its own: " + why;
    case ChildStage::DeathSignal: return start.program + ": no signal at its parent's end: " + why;
    case ChildStage::Folder: return start.folder + ": " + why;
    case ChildStage::Exec: break;
    }
    return start.program + ": " + why;
}

// The clone itself: the child's PID, and its pidfd in `pidfd` when the kernel gives one.
pid_t cloneChild(int& pidfd, int& handleError) {
    int handle = -1;
    CloneArgs args;
    args.flags = CLONE_PIDFD;
    args.pidfd = reinterpret_cast<std::uintptr_t>(&handle);
    args.exitSignal = SIGCHLD;
    const long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid >= 0) {
        pidfd = handle;
        return static_cast<pid_t>(pid);
    }
    // A kernel or a system call filter without clone3: a plain fork, and the
    // handle opened after it (the child cannot be reaped before, unless the
    // parent ignores SIGCHLD).
    if (errno != ENOSYS && errno != EPERM) return -1;
    const pid_t forked = ::fork();
    if (forked > 0) {
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, forked, 0));
        if (pidfd < 0) handleError = errno;
    }
    return forked;
}

}  // namespace

void keepChildrenEnds() {
    struct sigaction now {};
    if (::sigaction(SIGCHLD, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_IGN) return;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(SIGCHLD, &byDefault, nullptr);
}

Child startChild(const ChildStart& start) {
    keepChildrenEnds();
    Child child;
    if (start.program.empty()) {
        child.startError_ = "no program named";
        return child;
    }
    Prepared prepared;
    prepared.words = start.argv.empty() ? std::vector<std::string>{start.program} : start.argv;
    for (std::string& word : prepared.words) prepared.argv.push_back(word.data());
    prepared.argv.push_back(nullptr);
    if (start.environment) {
        prepared.environmentWords = *start.environment;
        for (std::string& word : prepared.environmentWords) prepared.envp.push_back(word.data());
        prepared.envp.push_back(nullptr);
        prepared.environment = prepared.envp.data();
    } else {
        prepared.environment = environ;
    }

    UniqueFd null;
    prepared.handles = start.handles;
    for (ChildHandle& handle : prepared.handles) {
        if (handle.child < 0) {
            child.startError_ = start.program + ": a descriptor numbered " + std::to_string(handle.child);
            return child;
        }
        if (handle.parent != kNullHandle) continue;
        if (!null) null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null) {
            child.startError_ = std::string("/dev/null: ") + std::strerror(errno);
            return child;
        }
        handle.parent = null.get();
    }
    for (const ChildHandle& handle : prepared.handles)
        prepared.firstFree = std::max(prepared.firstFree, handle.child + 1);
    prepared.spare.assign(prepared.handles.size(), -1);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        child.startError_ = std::string("no pipe: ") + std::strerror(errno);
        return child;
    }
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    prepared.errorPipe = writeEnd.get();
    prepared.parent = ::getpid();

    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    int pidfd = -1, handleError = 0;
    const pid_t pid = cloneChild(pidfd, handleError);
    if (pid == 0) becomeProgram(prepared, start);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    writeEnd.reset();
    if (pid < 0) {
        child.startError_ = start.program + ": no new process: " + std::strerror(cloneError);
        return child;
    }
    child.pid_ = pid;
    child.pidfd_.reset(pidfd);
    if (pidfd < 0) child.handleError_ = std::string("no handle on the process (pidfd): ") + std::strerror(handleError);
    child.ownGroup_ = start.ownProcessGroup || start.ownSession;

    // The pipe closes at the exec; a failure before it comes through it.
    ChildFailure failure{};
    ssize_t got;
    while ((got = ::read(readEnd.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
        child.waitForEnd();
        child.pid_ = -1;
        child.pidfd_.reset();
        child.startError_ = failureWords(start, failure);
    }
    return child;
}

namespace {

// How a waitid that saw the end, or failed, came out.
ChildEnd endFrom(int got, const siginfo_t& info) {
    ChildEnd end;
    end.ended = true;
    if (got == 0) {
        if (info.si_code == CLD_EXITED)
            end.exitCode = info.si_status;
        else
            end.signal = info.si_status;
        return end;
    }
    // ECHILD: no child to wait for any more. A parent that ignores SIGCHLD
    // makes the kernel reap its children at once: it has ended, and how is lost.
    end.error = errno == ECHILD
                    ? std::string("its end could not be learnt (no child to wait for: ") + std::strerror(errno) + ")"
                    : std::string("waiting for its end failed: ") + std::strerror(errno);
    return end;
}

ChildEnd waitFor(idtype_t kind, id_t id, bool block) {
    for (;;) {
        siginfo_t info{};
        const int got = ::waitid(kind, id, &info, WEXITED | (block ? 0 : WNOHANG));
        if (got == 0 && info.si_pid == 0) return {};  // still running
        if (got != 0 && errno == EINTR) continue;
        return endFrom(got, info);
    }
}

}  // namespace

ChildEnd reapByHandle(int pidfd, bool block) {
    if (pidfd < 0) {
        ChildEnd end;
        end.ended = true;
        end.error = "there is no handle on it";
        return end;
    }
    // A process that is no child of ours cannot be waited for: its handle is.
    if (block) {
        pollfd entry{pidfd, POLLIN, 0};
        while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
        }
    } else if (!processHasEnded(pidfd)) {
        return {};
    }
    // Ended and no child of ours (ECHILD), or ended by the kernel's reaping: either way it has ended.
    return waitFor(P_PIDFD, static_cast<id_t>(pidfd), block);
}

ChildEnd Child::wait(bool block) {
    if (!started() || reaped_) {
        ChildEnd end;
        end.ended = true;
        end.error = "it was not started";
        return end;
    }
    ChildEnd end = pidfd_ ? waitFor(P_PIDFD, static_cast<id_t>(pidfd_.get()), block)
                          : waitFor(P_PID, static_cast<id_t>(pid_), block);
    reaped_ = end.ended;
    return end;
}

ChildEnd Child::reapIfEnded() { return wait(false); }
ChildEnd Child::waitForEnd() { return wait(true); }

bool Child::signal(int sig, bool wholeGroup) {
    if (!started() || reaped_) return false;
    // A group's number is its leader's PID, kept from reuse while the leader
    // is not reaped; one the kernel reaped by itself is not signalled.
    if (wholeGroup && ownGroup_ && !(pidfd_ && processHasEnded(pidfd_.get())) && ::kill(-pid_, sig) == 0) return true;
    if (pidfd_) return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) == 0;
    return ::kill(pid_, sig) == 0;
}

UniqueFd Child::releaseHandle() {
    pid_ = -1;
    return std::move(pidfd_);
}

UniqueFd openProcessHandle(pid_t pid) {
    if (pid <= 0) {
        errno = ESRCH;
        return UniqueFd();
    }
    // (The C library's wrapper of this call is declared without C linkage in Debian 12's headers.)
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool processHasEnded(int pidfd) {
    if (pidfd < 0) return true;
    pollfd entry{pidfd, POLLIN, 0};
    int got;
    while ((got = ::poll(&entry, 1, 0)) < 0 && errno == EINTR) {
    }
    return got != 0;
}

}  // namespace disks
