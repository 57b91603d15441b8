// How the window follows a job it started: by the handle on the stand-in's
// process, never by its PID, so that a process that has ended is seen to
// have ended whatever now holds its PID, one that is not the window's child
// is followed all the same, and one it has no handle on is said to be so.

#include "window/PlatformDisksServices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace disks;

namespace {

// The stand-in's process as a test gives it to the window.
enum class Given { RealStart, Ended, NotTheWindowsChild, NoHandle };

Child startShell(const std::string& script) {
    ChildStart start;
    start.program = "/bin/sh";
    start.argv = {"sh", "-c", script};
    return startChild(start);
}

}  // namespace

Q_DECLARE_METATYPE(Given)

class TestDisksWindowJobs : public QObject {
    Q_OBJECT

    QTemporaryDir data_;
    QString log_;

private slots:
    void initTestCase() {
        QVERIFY(data_.isValid());
        // The drive folder the window finds the runner's stand-ins in: one
        // that logs its switches and ends after 300 ms.
        const QString windows = data_.filePath("Tidewick/drives/c/windows");
        QVERIFY(QDir().mkpath(windows));
        log_ = data_.filePath("standin.log");
        QFile standin(windows + "/scandskw.exe");
        QVERIFY(standin.open(QIODevice::WriteOnly));
        standin.write("#!/bin/sh\necho \"$*\" >> '" + log_.toUtf8() + "'\nsleep 0.3\n");
        standin.close();
        QVERIFY(standin.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_DATA_HOME", data_.path().toUtf8());
        qputenv("HOME", data_.path().toUtf8());
        qputenv("XDG_DATA_DIRS", data_.filePath("none").toUtf8());
    }

    void theJobIsFollowedByItsHandle_data() {
        QTest::addColumn<Given>("given");
        QTest::addColumn<int>("endsAfterMs");  // -1: said at once that it cannot be followed
        QTest::newRow("the stand-in started apart") << Given::RealStart << 300;
        // What a PID check took as running: its PID may be anyone's by now.
        QTest::newRow("a process that has ended") << Given::Ended << 0;
        QTest::newRow("a process that is not the window's child") << Given::NotTheWindowsChild << 400;
        QTest::newRow("a process without a handle") << Given::NoHandle << -1;
    }
    void theJobIsFollowedByItsHandle() {
        QFETCH(Given, given);
        QFETCH(int, endsAfterMs);
        QStringList startedWith;
        // The real start, or a process of the test's own in the stand-in's place.
        StandinStarter starter = [&](const ProgramApart& what) {
            startedWith = what.arguments;
            if (given == Given::RealStart) return startStandinApart(what);
            StartedStandin started;
            started.started = true;
            if (given == Given::Ended) {
                Child ended = startShell("exit 0");
                started.handle = openProcessHandle(ended.pid());
                ended.waitForEnd();
            } else if (given == Given::NotTheWindowsChild) {
                // A grandchild of the test's: its parent is gone, init reaps it.
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC) != 0) return started;
                UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
                ChildStart start;
                start.program = "/bin/sh";
                start.argv = {"sh", "-c", "sleep 0.4 & echo $!"};
                start.handles = {{0, kNullHandle}, {1, writeEnd.get()}, {2, 2}};
                Child parent = startChild(start);
                writeEnd.reset();
                char pid[32] = {};
                const ssize_t got = ::read(readEnd.get(), pid, sizeof pid - 1);
                started.handle = openProcessHandle(got > 0 ? pid_t(std::atoi(pid)) : 0);
                parent.waitForEnd();
            } else {
                started.error = "no handle on the process (pidfd): Function not implemented";
            }
            return started;
        };
        PlatformDisksServices services({}, nullptr, starter);
        QFile::remove(log_);

        int calls = 0;
        QString unfollowed;
        QElapsedTimer clock;
        clock.start();
        qint64 endedAt = -1;
        QString error;
        QVERIFY2(services.startJob(
                     DisksJob::Check,
                     [&](const QString& why) {
                         ++calls;
                         unfollowed = why;
                         endedAt = clock.elapsed();
                     },
                     error),
                 qPrintable(error));
        QCOMPARE(startedWith, (QStringList{"/A", "/N"}));
        if (endsAfterMs < 0) {
            QCOMPARE(calls, 1);
            QCOMPARE(unfollowed, QString("no handle on the process (pidfd): Function not implemented"));
            return;
        }
        QCOMPARE(calls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
        QVERIFY2(unfollowed.isEmpty(), qPrintable(unfollowed));
        // Not before it ended, and not long after.
        QVERIFY2(endedAt >= endsAfterMs * 8 / 10 && endedAt < endsAfterMs + 1500, qPrintable(QString::number(endedAt)));
        QTest::qWait(100);
        QCOMPARE(calls, 1);
        if (given == Given::RealStart) {
            QFile log(log_);
            QVERIFY(log.open(QIODevice::ReadOnly));
            QCOMPARE(log.readAll(), QByteArray("/A /N\n"));
        }
    }

    // A parent that ignored SIGCHLD leaves it so across the exec, and the
    // toolkit then took each program it started for one that crashed: the
    // status is read all the same.
    void theStatusIsReadWhateverTheParentLeft() {
        QTemporaryDir engine;
        QVERIFY(engine.isValid());
        QFile fake(engine.filePath("tidewick-disks"));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\necho '[]'\n");
        fake.close();
        QVERIFY(fake.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        struct sigaction ignore {
        }, before{};
        ignore.sa_handler = SIG_IGN;
        QCOMPARE(::sigaction(SIGCHLD, &ignore, &before), 0);
        auto restore = qScopeGuard([&] { ::sigaction(SIGCHLD, &before, nullptr); });
        PlatformDisksServices services(engine.path());
        bool done = false;
        QByteArray out;
        QString error;
        services.readStatus([&](const QByteArray& answer, const QString& why) {
            done = true;
            out = answer;
            error = why;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QCOMPARE(error, QString());
        QCOMPARE(out, QByteArray("[]\n"));
    }

    // The window reaps the stand-in it started: none is left a zombie.
    void theStandinIsReaped() {
        PlatformDisksServices services;
        bool ended = false;
        QString error;
        QVERIFY2(services.startJob(
                     DisksJob::Check, [&](const QString&) { ended = true; }, error),
                 qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
        siginfo_t info{};
        QCOMPARE(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
    }
};

QTEST_GUILESS_MAIN(TestDisksWindowJobs)
#include "test_disks_window_jobs.moc"
