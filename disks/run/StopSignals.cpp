#include "run/StopSignals.h"

#include <csignal>

namespace disks {

namespace {

volatile std::sig_atomic_t receivedSignal = 0;

void onStop(int sig) { receivedSignal = sig; }

}  // namespace

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait in hand returns at once
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A reader of the pipe that went away must not end the engine mid-step.
    signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return receivedSignal != 0; }
int stopSignal() { return receivedSignal; }

}  // namespace disks
