#include "TerminationSignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int wakeFds[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;  // the interrupted code may be about to read it
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[0], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignal::TerminationSignal(std::initializer_list<int> numbers, QObject* parent)
    : QObject(parent), numbers_(numbers) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0) return;
    notifier_ = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(wakeFds[1], buffer, sizeof buffer) > 0) {
        }
        emit requested();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : numbers_) ::sigaction(number, &action, nullptr);
    // A parent's blocked signals go with the exec: blocked, these would wait
    // unseen for ever (an ignored one the handler has just replaced).
    sigset_t asked;
    sigemptyset(&asked);
    for (int number : numbers_) sigaddset(&asked, number);
    ::pthread_sigmask(SIG_UNBLOCK, &asked, nullptr);
}

TerminationSignal::~TerminationSignal() {
    for (int number : numbers_) ::signal(number, SIG_DFL);
    delete notifier_;
    for (int& fd : wakeFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}
