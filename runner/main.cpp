#include "Form1.h"
#include "RunnerServices.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace {

void dropBrokenPipe(int) {}

// The step log goes to standard error, which may be gone: closed at the start
// (2>&-), or a pipe whose reader has ended (Tidewick 2>&1 | head -c1). Neither
// may end or fail the run: a line that cannot be written is dropped.
void keepLoggingHarmless() {
    // A closed standard handle would be taken by the next file opened (the
    // instance lock), and the log would be written into it.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
    // A write to a pipe without a reader then fails with EPIPE instead of
    // killing the runner. A handler, not SIG_IGN: a caught signal is reset at
    // exec, so the tools get SIGPIPE as the runner itself was started with it.
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    if (current.sa_handler != SIG_DFL) return;
    struct sigaction drop {};
    drop.sa_handler = dropBrokenPipe;
    sigemptyset(&drop.sa_mask);
    drop.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &drop, nullptr);
}

}  // namespace

int main() {
    keepLoggingHarmless();
    // No application object here: the desktop module makes one when a
    // message box is due.
    RunnerServices services;
    Form1 form(services);
    form.Form_Load();
}
