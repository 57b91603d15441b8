#include "StandardHandles.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace {

void dropBrokenPipe(int) {}

}  // namespace

void keepLoggingHarmless() {
    // A closed standard handle would be taken by the next file opened (the
    // instance lock), and the log would be written into it.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
    // A write to a pipe without a reader then fails with EPIPE instead of
    // killing the program. A handler, not SIG_IGN: a caught signal is reset at
    // exec, so started programs get SIGPIPE as this one was started with it.
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    if (current.sa_handler != SIG_DFL) return;
    struct sigaction drop {};
    drop.sa_handler = dropBrokenPipe;
    sigemptyset(&drop.sa_mask);
    drop.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &drop, nullptr);
}
