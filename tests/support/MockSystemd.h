#pragma once

#include "OtherUserStage.h"
#include "PrivateSystemBus.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A private D-Bus daemon standing in for the system bus, that any user may
// connect to, with a mock of systemd's manager on it (mock_systemd_jobs.py):
// its jobs write a report file in reportDir() and end with the result the
// test chose. No test ever reaches the real systemd.
class MockSystemd {
public:
    // `job`: the mock's settings (see mock_systemd_jobs.py); `withSystemd`
    // false leaves the bus without systemd.
    explicit MockSystemd(const QJsonObject& job, bool withSystemd = true);
    ~MockSystemd();

    bool ready() const { return ready_; }
    QString address() const { return address_; }
    QString reportDir() const { return dir_.path() + "/run"; }
    // The manager's calls, one a line: "StartUnit tidewick-check.service replace interactive=no".
    QStringList calls() const;

private:
    OtherUserStage dir_;  // the programs under test run as another user: they must reach the bus and the reports
    std::unique_ptr<PrivateSystemBus> bus_;  // made once the folder is open to other users
    QProcess systemd_;
    QString address_;
    bool ready_ = false;
};
