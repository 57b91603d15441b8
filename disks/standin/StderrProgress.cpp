/*
 * Turns progress calls into lines of text on stderr. Each call that changes what is shown stores
 * its text and goes through one throttle, which prints at once or arms a single-shot timer, so
 * late lines need a running event loop. Once the end is told, nothing more is printed.
 */
#include "standin/StderrProgress.h"

#include <cstdio>

namespace standin {

namespace {
constexpr int MinimumGapMs = 1000;
}

StderrProgress::StderrProgress(const QString& prefix) : prefix_(prefix) {
    pending_.setSingleShot(true);
    QObject::connect(&pending_, &QTimer::timeout, [this] { print(); });
}

void StderrProgress::stepBegins(int index, int count, const QString& step, const QString& target) {
    stepSeen_ = true;
    step_ = QString("step %1 of %2: %3 %4").arg(index).arg(count).arg(step, target);
    state_.clear();
    changed();
}

void StderrProgress::percent(double value) {
    state_ = QString::number(value, 'f', value == int(value) ? 0 : 1) + '%';
    changed();
}

void StderrProgress::busy() {
    state_ = "working";
    changed();
}

void StderrProgress::stopping() {
    step_ = "stopping";
    state_.clear();
    stepSeen_ = true;
    changed();
}

bool StderrProgress::finished(int, const QString&, std::function<void()>) {
    ended_ = true;
    pending_.stop();
    return false;
}

// The newest state is printed once the gap since the last line has passed;
// states in between are dropped.
void StderrProgress::changed() {
    // A percentage that arrives before the first step prints nothing, as the line would have no
    // step to name.
    if (ended_ || !stepSeen_) return;
    if (!lastPrint_.isValid() || lastPrint_.elapsed() >= MinimumGapMs) {
        pending_.stop();
        print();
    } else if (!pending_.isActive()) {
        // After a line at 0 ms, a change at 300 ms arms the timer for 700 ms; one at 600 ms only
        // replaces the text it will print.
        pending_.start(int(MinimumGapMs - lastPrint_.elapsed()));
    }
}

void StderrProgress::print() {
    if (ended_) return;
    lastPrint_.start();
    const QString line = prefix_ + ": " + step_ + (state_.isEmpty() ? QString() : ", " + state_);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace standin
