#pragma once

// The one way the disk tools start a program: the engine its filesystem
// tools, the stand-ins the engine and the notifier, the window the stand-ins.
// A child gets exactly the descriptors it is given (everything else of its
// parent's is closed, whatever was left without close-on-exec), every signal
// at its default and none blocked (a parent that ignored SIGCHLD must not
// leave its children unable to reap theirs), optionally a process group or a
// session of its own and a signal for when its parent ends. It is followed by
// a pidfd, a handle on that very process, so that no PID that could be
// another's by now is ever waited on or signalled.

#include "base/FileDescriptor.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace disks {

// One descriptor the child gets: `parent`'s, as `child`'s number.
// kNullHandle as `parent` gives it /dev/null, opened for reading and writing.
inline constexpr int kNullHandle = -1;
struct ChildHandle {
    int child;
    int parent;
};

struct ChildStart {
    std::string program;            // a full path: nothing is looked up
    std::vector<std::string> argv;  // argv[0] is the name it sees; empty: the program's path
    // Its whole environment; nothing: the caller's own.
    std::optional<std::vector<std::string>> environment;
    std::string folder;  // its working folder; empty: the caller's
    // Its descriptors; any number of the caller's not named here is closed in the child.
    std::vector<ChildHandle> handles = {{0, 0}, {1, 1}, {2, 2}};
    bool ownProcessGroup = false;  // a group of its own: a terminal's Ctrl+C reaches its parent alone
    bool ownSession = false;       // a session of its own, apart from the caller's terminal and group
    // Sent to the child when the thread that started it ends (the process's
    // main thread, for a program that starts children from there); 0: none.
    int deathSignal = 0;
};

// How a child ended, or that it has not.
struct ChildEnd {
    bool ended = false;
    int exitCode = -1;  // when it exited by itself
    int signal = 0;     // when a signal ended it
    std::string error;  // when its end was seen but how it ended could not be learnt
};

class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept { *this = std::move(other); }
    Child& operator=(Child&& other) noexcept {
        if (this == &other) return *this;
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        ownGroup_ = other.ownGroup_;
        reaped_ = other.reaped_;
        startError_ = std::move(other.startError_);
        handleError_ = std::move(other.handleError_);
        return *this;
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Readable once the child has ended (for poll or an event loop's notifier);
    // invalid when the kernel gave none, which only a system without pidfds does.
    int handle() const { return pidfd_.get(); }
    const std::string& startError() const { return startError_; }
    // Why a started child has no handle() (a kernel without pidfds).
    const std::string& handleError() const { return handleError_; }

    // Whether it has ended, reaping it when it has; never waits.
    ChildEnd reapIfEnded();
    // Waits for its end, and reaps it.
    ChildEnd waitForEnd();
    // `sig` to the child, or to its whole process group when it has one of
    // its own; false when it has ended or the signal could not be sent.
    bool signal(int sig, bool wholeGroup = false);
    // Lets go of it, handing over its handle for whoever follows it from now
    // on (an event loop, with reapByHandle); invalid when it has none.
    UniqueFd releaseHandle();

private:
    friend Child startChild(const ChildStart& start);
    ChildEnd wait(bool block);

    pid_t pid_ = -1;
    UniqueFd pidfd_;
    bool ownGroup_ = false;
    bool reaped_ = false;
    std::string startError_;
    std::string handleError_;
};

// Starts it; a Child that has not started() says why in startError(), in
// words naming the program ("/usr/bin/x: No such file or directory"). It
// first keeps the caller's children's ends for it (keepChildrenEnds).
Child startChild(const ChildStart& start);

// Sets SIGCHLD to its default where it is ignored: a parent that ignored it
// leaves it so across the exec, and then the kernel reaps each child at its
// end, so that how it ended is lost and a tool's clean exit reads as a
// failure. A handler of the program's own is left as it is. Every program
// that starts a child and reads its end calls it (startChild does).
void keepChildrenEnds();

// A pidfd for a process the caller did not start (a unit's main process, as
// systemd names it): invalid, with errno set, when it cannot be had.
UniqueFd openProcessHandle(pid_t pid);

// How the process of a pidfd ended, reaping it when it is a child of the
// caller's; `block`: waits for its end. A process that is no child of the
// caller's (or one the kernel reaped, as for a parent that ignores SIGCHLD)
// has ended with its end not known, said in `error`.
ChildEnd reapByHandle(int pidfd, bool block);

// Whether the process of a pidfd has ended, without reaping it (it may be no
// child of ours): true once it has, or when the handle is invalid.
bool processHasEnded(int pidfd);

}  // namespace disks
