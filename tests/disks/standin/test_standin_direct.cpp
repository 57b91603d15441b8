// The stand-ins run the engine themselves as root (and for "--plan" as any
// user): a fake engine next to a copy of them shows what they pass on, what
// they keep back, and how they stop it.
#include "FakeEngineFolder.h"
#include "model/Model.h"
#include "StandinProcess.h"
#include "TestHelpers.h"

#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace FakeEngine;
namespace ExitCode = disks::ExitCode;

class TestStandinDirect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void passesReportLinesAndExitCode_data();
    void passesReportLinesAndExitCode();
    void signalStopsTheEngine_data();
    void signalStopsTheEngine();
    void aParentsSignalsAreUndone_data();
    void aParentsSignalsAreUndone();
    void planRunsTheEngineForAnyUser();
    void progressOnStderrAtMostOnceASecond();
    void missingEngineIsOneLine();
};

// A skip or failure here keeps the whole class from running, the plan test included. Under CI a
// run without root is a failure, so that the tests cannot drop out unnoticed.
void TestStandinDirect::initTestCase() {
    if (::geteuid() != 0) {
        if (qgetenv("CI") == "true") QFAIL("the stand-ins run the engine directly only as root");
        QSKIP("the stand-ins run the engine directly only as root");
    }
}

void TestStandinDirect::passesReportLinesAndExitCode_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("details");
    QTest::addColumn<QStringList>("engineArguments");
    QTest::newRow("check") << "tidewick-scandskw" << QStringList{"/A", "/N"} << ExitCode::AllDone << false
                           << QStringList{"--progress", "scandskw", "/A", "/N"};
    QTest::newRow("check found a problem") << "tidewick-scandskw" << QStringList{"/n", "/a"} << ExitCode::ProblemFound
                                           << false << QStringList{"--progress", "scandskw", "/n", "/a"};
    // The empty last argument is left out of what the engine gets.
    QTest::newRow("full with details, a trailing blank word")
        << "tidewick-defrag" << QStringList{"/ALL", "/DETAILED", "/NOPROMPT", ""} << ExitCode::AllDone << true
        << QStringList{"--progress", "defrag", "/ALL", "/DETAILED", "/NOPROMPT"};
    // "/DETAILS" brings the detail lines just as "/DETAILED" does, and is still passed on in its
    // own spelling.
    QTest::newRow("free space, details") << "tidewick-defrag" << QStringList{"/ALL", "/Q", "/DETAILS", "/NOPROMPT"}
                                         << ExitCode::StepFailed << true
                                         << QStringList{"--progress", "defrag", "/ALL", "/Q", "/DETAILS", "/NOPROMPT"};
    QTest::newRow("files only, no details")
        << "tidewick-defrag" << QStringList{"/ALL", "/U", "/NOPROMPT"} << ExitCode::AllDone << false
        << QStringList{"--progress", "defrag", "/ALL", "/U", "/NOPROMPT"};
    // The engine was stopped by a signal that did not come through the stand-in (a logout).
    QTest::newRow("engine stopped on its own")
        << "tidewick-defrag" << QStringList{"/ALL", "/U", "/NOPROMPT"} << ExitCode::Stopped << false
        << QStringList{"--progress", "defrag", "/ALL", "/U", "/NOPROMPT"};
}

void TestStandinDirect::passesReportLinesAndExitCode() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, details);
    QFETCH(QStringList, engineArguments);
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    QProcessEnvironment env = standinEnvironment();
    env.insert("FAKE_EXIT", QString::number(exitCode));
    const StandinResult run = runStandin(folder.program(program), arguments, env, false);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, exitCode);
    // The whole list is compared, so an argument added, lost or moved fails the row.
    QCOMPARE(folder.engineArguments(), engineArguments);
    // Events never reach stdout; details only when the line asked for them.
    QCOMPARE(run.out, Trimmed + '\n' + (details ? Detail + '\n' : QString()) + Summary + '\n');
}

void TestStandinDirect::signalStopsTheEngine_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestStandinDirect::signalStopsTheEngine() {
    QFETCH(int, signal);
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    QProcessEnvironment env = standinEnvironment();
    env.insert("FAKE_HOLD", "1");
    // Filled in by the callback while the engine is alive; it stays 0 if the pid file cannot be
    // opened or holds no number.
    pid_t engine = 0;
    const StandinResult run =
        runStandin(folder.program("tidewick-scandskw"), {"/A", "/N"}, env, false, [&](QProcess& process) {
            // A failed QVERIFY in here leaves only the callback, not the test: no signal is sent
            // then, and the checks after the run still follow.
            QVERIFY(waitFor([&] { return QFile::exists(folder.enginePidFile()); }, 10000));
            // The pid file can exist before its content is written, so the read waits a little
            // longer.
            QThread::msleep(200);
            QFile pidFile(folder.enginePidFile());
            if (pidFile.open(QIODevice::ReadOnly)) engine = pid_t(pidFile.readAll().trimmed().toInt());
            ::kill(pid_t(process.processId()), signal);
        });
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, ExitCode::Stopped);
    QVERIFY(QFile::exists(folder.stoppedFile()));
    // Needed before the next check, since kill with pid 0 addresses the test's own process group
    // and would succeed. Signal 0 only asks whether the process exists, and a zombie still counts
    // as existing, so a failing call shows that the engine was also reaped.
    QVERIFY(engine > 0);
    // Waited for: the engine has gone, and its last lines were passed on.
    QVERIFY(::kill(engine, 0) != 0);
    // The line written before the stop comes first, then those the engine wrote on stopping. No
    // detail is there, as "/DETAILED" was not given.
    QCOMPARE(run.out, Trimmed + '\n' + Stopped + '\n' + StoppedSummary + '\n');
}

// A parent's signal state goes with the exec into the stand-in: an ignored
// SIGCHLD must not lose the engine's exit code, and a stop signal blocked or
// ignored by the parent still stops the run.
void TestStandinDirect::aParentsSignalsAreUndone_data() {
    QTest::addColumn<QString>("parentSetUp");  // Python, run before the exec
    QTest::addColumn<int>("signal");           // sent to the stand-in once the engine runs; 0: none
    QTest::addColumn<int>("exitCode");
    // An ignored SIGCHLD stays ignored across exec, and the kernel then discards the status of
    // children that end, so a wait would find no exit code to pass on.
    QTest::newRow("SIGCHLD ignored") << "signal.signal(signal.SIGCHLD, signal.SIG_IGN)" << 0
                                     << int(ExitCode::ProblemFound);
    // The signal mask also survives exec. SIGCHLD is blocked along with SIGTERM, so both the stop
    // and the news of the engine's end have to get through.
    QTest::newRow("SIGTERM blocked") << "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGCHLD})"
                                     << int(SIGTERM) << int(ExitCode::Stopped);
    QTest::newRow("SIGINT blocked") << "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})" << int(SIGINT)
                                    << int(ExitCode::Stopped);
    QTest::newRow("SIGTERM ignored") << "signal.signal(signal.SIGTERM, signal.SIG_IGN)" << int(SIGTERM)
                                     << int(ExitCode::Stopped);
}

void TestStandinDirect::aParentsSignalsAreUndone() {
    QFETCH(QString, parentSetUp);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    QProcessEnvironment env = standinEnvironment();
    // A row without a signal lets the engine end by itself: 0 with ProblemFound sets FAKE_EXIT to
    // that code. A row with SIGTERM sets FAKE_HOLD to 1 instead, so the expected Stopped must come
    // from the stop and not from a preset code.
    env.insert(signal ? "FAKE_HOLD" : "FAKE_EXIT", signal ? "1" : QString::number(exitCode));
    const QString script = "import os, signal, sys\n" + parentSetUp + "\nos.execv(sys.argv[1], sys.argv[1:])\n";
    // Stays empty for the row without a signal, and runStandin then has nothing to call.
    std::function<void(QProcess&)> stop;
    if (signal)
        stop = [&](QProcess& process) {
            QVERIFY(waitFor([&] { return QFile::exists(folder.enginePidFile()); }, 10000));
            QThread::msleep(200);
            ::kill(pid_t(process.processId()), signal);
        };
    const StandinResult run = runStandin(
        "/usr/bin/python3", {"-c", script, folder.program("tidewick-scandskw"), "/A", "/N"}, env, false, stop, 20000);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, exitCode);
}

void TestStandinDirect::planRunsTheEngineForAnyUser() {
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    QProcessEnvironment env = standinEnvironment();
    env.insert("FAKE_EXIT", "0");
    // No bus at all: the plan never asks the service.
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const StandinResult run = runStandin(folder.program("tidewick-defrag"), {"/ALL", "--plan", "/U"}, env, true);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, ExitCode::AllDone);
    // "--plan" keeps its place between the switches, and "--progress" is not added as it is for a
    // real run.
    QCOMPARE(folder.engineArguments(), QStringList({"defrag", "/ALL", "--plan", "/U"}));
    // With no progress asked for, a plan leaves stderr empty.
    QCOMPARE(run.err, QString());
}

void TestStandinDirect::progressOnStderrAtMostOnceASecond() {
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    QProcessEnvironment env = standinEnvironment();
    env.insert("FAKE_TICKS", "60");
    const StandinResult run = runStandin(folder.program("tidewick-scandskw"), {"/A", "/N"}, env, false);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, ExitCode::AllDone);
    QStringList lines = run.err.split('\n');
    // The newline at the end leaves an empty string after the split, which would otherwise count
    // as a line.
    lines.removeAll(QString());
    // The limit is one line at the start and one for each full second: a run of 3400 ms may give
    // 3400 / 1000 + 1 = 4 lines. At least two are needed, as the first and the last are checked
    // separately, so the run has to take a second or more.
    QVERIFY2(lines.size() >= 2 && lines.size() <= run.ms / 1000 + 1,
             qPrintable(QString("%1 lines in %2 ms:\n%3").arg(lines.size()).arg(run.ms).arg(run.err)));
    // The first line names the step with no percentage after it.
    QCOMPARE(lines.first(), QString("Tidewick: checking disks: step 1 of 2: trim /mnt/a b"));
    // Which percentage is shown last depends on timing, so only the text around it is checked.
    QVERIFY2(lines.last().startsWith("Tidewick: checking disks: step 2 of 2: scrub /mnt/a b, ") &&
                 lines.last().endsWith('%'),
             qPrintable(lines.last()));
}

void TestStandinDirect::missingEngineIsOneLine() {
    FakeEngineFolder folder(false);
    QVERIFY(folder.ready());
    const StandinResult run =
        runStandin(folder.program("tidewick-scandskw"), {"/A", "/N"}, standinEnvironment(), false);
    QCOMPARE(run.exitCode, ExitCode::StepFailed);
    // One newline in all means one complete line, with no second message from another layer.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(run.err.contains("cannot start the disk engine " + folder.program("tidewick-disks")), qPrintable(run.err));
}

// Makes a QCoreApplication but no GUI, so the tests can run child processes without a display.
QTEST_GUILESS_MAIN(TestStandinDirect)
#include "test_standin_direct.moc"
