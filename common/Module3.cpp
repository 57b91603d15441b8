#include "Module3.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace Module3 {

namespace {

constexpr float SecondsPerDay = 86400.0f;

// A reading of the clock, counted on across midnight since the start.
template <typename TimeSource>
float reading(const TimeSource& clock, float start) {
    const float now = clock();
    return now < start ? now + SecondsPerDay : now;
}

// Processes events as they arrive, for at most `ms`: returns after the first
// one, or when the time is up.
void waitForEvents(int ms) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (QCoreApplication::instance() == nullptr || dispatcher == nullptr) {
        const timespec pause{ms / 1000, long(ms % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
        return;
    }
    // The timer's own event wakes the dispatcher when the time is up.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(ms);
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

void Pause_Seconds(float seconds, const Clock& clock, const EventPump& processEvents) {
    const float start = clock();
    const float end = start + seconds;
    for (;;) {
        if (end <= reading(clock, start)) return;
        processEvents();
    }
}

void Pause_Seconds(float seconds, TimeOfDay clock, const EventPump& processEvents) {
    const float start = clock();
    const float end = start + seconds;
    for (;;) {
        if (end <= reading(clock, start)) return;
        processEvents();
        const float left = end - reading(clock, start);
        if (left <= 0) return;
        // The time of day has steps of a millisecond and more: round up, so
        // the end is not missed by a hair and waited for again.
        waitForEvents(std::max(1, int(std::ceil(left * 1000.0f))));
    }
}

float TimeOfDay::operator()() const { return float(QTime::currentTime().msecsSinceStartOfDay()) / 1000.0f; }

}  // namespace Module3
