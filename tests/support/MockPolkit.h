#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// polkitd as python3-dbusmock's template has it, on a private system bus: it
// grants the broker's action or refuses it, as the test says. It never asks
// for a password; the test reads which subject it was asked about.
class MockPolkit {
public:
    MockPolkit(const QString& busAddress, bool granted);
    ~MockPolkit();

    bool ready() const { return ready_; }
    // Grants org.tidewick.disks.run from now on, or refuses it.
    bool grant(bool granted);
    // The bus names CheckAuthorization was asked about, with the action and
    // flags, one a call: ":1.7 org.tidewick.disks.run flags=0".
    QStringList checks() const;

private:
    QString address_;
    QTemporaryDir dir_;
    QProcess polkit_;
    bool ready_ = false;
};
