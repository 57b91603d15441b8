#pragma once

// smartctl replaced for the runs of one test: a script in the test's own folder
// answers the health read ("-a") with a fixture of tests/disks/support/smartctl/,
// with the exit status it is given, anything else (a self-test asked for) with a
// plain success, and logs how it was asked. A program sees it only when run through wrapped(): in a private
// mount namespace the script is bound over /usr/sbin/smartctl there, so that
// nothing of this machine changes. That namespace first lets go of other tests'
// loop filesystems, so that it never keeps one alive or its device busy.

#include <QList>
#include <QString>
#include <QStringList>

class FakeSmartctl {
public:
    // The script, its log and its answer in `folder`, which must exist.
    explicit FakeSmartctl(const QString& folder);

    bool ready() const { return ready_; }
    // The bind mount needs a file to cover: smartmontools is in scripts/install-deps.sh.
    static bool realOneInstalled();
    static QString fixturePath(const QString& name);

    // The health read answers with the fixture `name` from now on, and exits with `status`.
    bool answerWith(const QString& name, int status = 0) const;
    // Each health read from now on first sleeps `seconds`, its shell and its
    // sleep noted in readProcesses(), so that a test can see reads overlap and end.
    bool delayReads(int seconds) const;
    QList<qint64> readProcesses() const;
    // The calls since the last look, their arguments one line each.
    QStringList calls();
    // The arguments of `unshare` that run `program` with the script in smartctl's place:
    // process.start("unshare", fake.wrapped(program, arguments)).
    QStringList wrapped(const QString& program, const QStringList& arguments = {}) const;

    QString script() const { return folder_ + "/smartctl"; }
    QString log() const { return folder_ + "/smartctl.log"; }
    QString answer() const { return folder_ + "/answer.json"; }
    QString exitStatus() const { return folder_ + "/exit-status"; }
    QString readDelay() const { return folder_ + "/read-delay"; }
    QString pids() const { return folder_ + "/read-pids"; }

private:
    QString folder_;
    int seenCalls_ = 0;
    bool ready_ = false;
};
