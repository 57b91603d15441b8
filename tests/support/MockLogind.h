#pragma once

#include "PrivateSystemBus.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private D-Bus daemon standing in for the system bus, with dbusmock's
// logind on it, so that no test ever reaches the real logind. Logs every
// method call that logind receives.
class MockLogind {
public:
    MockLogind();
    ~MockLogind();

    bool ready() const { return ready_; }
    QString address() const { return bus_.address(); }
    // How many times logind's Reboot was called, with which arguments.
    QStringList rebootCalls() const;

private:
    QTemporaryDir dir_;
    PrivateSystemBus bus_;
    QProcess logind_;
    bool ready_ = false;
};
