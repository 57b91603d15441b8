#include "broker/IdleExit.h"

IdleExit::IdleExit(int idleMs, QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setInterval(idleMs);
    connect(&timer_, &QTimer::timeout, this, &IdleExit::idle);
    timer_.start();
}

void IdleExit::begin() {
    ++inHand_;
    timer_.stop();
}

void IdleExit::end() {
    if (inHand_ > 0) --inHand_;
    if (inHand_ > 0) return;
    if (leaving_)
        emit drained();
    else
        timer_.start();
}

void IdleExit::leaveWhenDrained() {
    leaving_ = true;
    if (inHand_ == 0) emit drained();
}
