// A job that found a problem or failed a step tells its user with one desktop
// notification, sent from the user's session to a mock notification server on
// a private session bus; a job that went well sends none, and a session
// without a server gets the stderr line only.
#include "EngineProcess.h"
#include "FakeEngineFolder.h"
#include "FakeSmartctl.h"
#include "LoopDisks.h"
#include "model/Model.h"
#include "PrivateSystemBus.h"
#include "StandinProcess.h"
#include "TestHelpers.h"
#include "TempEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace ExitCode = disks::ExitCode;

namespace {

const QByteArray OpenPolicy =
    "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
    "<allow receive_sender=\"*\"/>";

// The mock server's log of calls: "<time> Notify "<app>" <id> "<icon>" "<summary>" "<body>" [...] {...} <timeout>".
QStringList notifyCalls(const QString& log) {
    QStringList calls;
    for (const QString& line : QString::fromUtf8(readFile(log)).split('\n'))
        if (line.contains(" Notify ")) calls << line;
    return calls;
}

// Waits up to `ms` for `count` Notify calls; gives what the log holds then.
QStringList waitForCalls(const QString& log, int count, int ms) {
    QElapsedTimer clock;
    clock.start();
    QStringList calls = notifyCalls(log);
    while (calls.size() < count && clock.elapsed() < ms) {
        QThread::msleep(50);
        calls = notifyCalls(log);
    }
    return calls;
}

}  // namespace

class TestStandinNotify : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<PrivateSystemBus> bus_;
    QProcess server_;
    QString log_;

    void startServer() {
        log_ = dir_.filePath("notifications.log");
        QFile::remove(log_);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        server_.setProcessEnvironment(env);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start("/usr/bin/python3", {"-m", "dbusmock", "--template", "notification_daemon", "-l", log_});
        QVERIFY(server_.waitForStarted());
        QVERIFY2(waitForBusName(bus_->address(), "org.freedesktop.Notifications", server_),
                 "the mock notification server did not start");
    }

    StandinResult runJob(const FakeEngineFolder& folder, const QString& program, const QMap<QString, QString>& fake,
                         const QString& busAddress) {
        QProcessEnvironment env = standinEnvironment();
        if (!busAddress.isEmpty()) env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        for (auto it = fake.begin(); it != fake.end(); ++it) env.insert(it.key(), it.value());
        const QStringList arguments =
            program == "tidewick-scandskw" ? QStringList{"/A", "/N"} : QStringList{"/ALL", "/U", "/NOPROMPT"};
        return runStandin(folder.program(program), arguments, env, false);
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0) {
            if (qgetenv("CI") == "true") QFAIL("the stand-ins run the engine directly only as root");
            QSKIP("the stand-ins run the engine directly only as root");
        }
        QVERIFY(dir_.isValid());
        bus_ = std::make_unique<PrivateSystemBus>(dir_.path(), OpenPolicy);
        QVERIFY2(!bus_->address().isEmpty(), "no private bus");
    }

    void cleanup() { endProcess(server_); }

    void cleanupTestCase() { bus_.reset(); }

    void problemGivesOneCriticalNotification() {
        startServer();
        FakeEngineFolder folder;
        QVERIFY(folder.ready());
        // The window the notification's action opens: here one that only says it was started.
        QVERIFY(writeFile(folder.program("TidewickDisks"),
                          "#!/bin/sh\necho started > \"$(dirname \"$0\")/window-started\"\n"));
        QVERIFY(QFile::setPermissions(folder.program("TidewickDisks"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const StandinResult result =
            runJob(folder, "tidewick-scandskw", {{"FAKE_PROBLEM", "1"}, {"FAKE_EXIT", "1"}}, bus_->address());
        QCOMPARE(result.exitCode, ExitCode::ProblemFound);
        QVERIFY2(result.err.contains("scandskw.exe: Tidewick found a problem on /mnt/a b: "), qPrintable(result.err));

        const QStringList calls = waitForCalls(log_, 1, 30000);
        QCOMPARE(calls.size(), 1);
        const QString call = calls.first();
        QVERIFY2(call.contains(" Notify \"Tidewick\" 0 \"tidewick\" \"Tidewick found a problem on /mnt/a b\" \""),
                 qPrintable(call));
        QVERIFY2(call.contains("\"The scrub of /mnt/a b found data that cannot be read back or repaired: 1 damaged "
                               "block. Restore each damaged file"),
                 qPrintable(call));
        QVERIFY2(call.contains("open Tidewick Disks for what to do next"), qPrintable(call));
        QVERIFY2(call.contains("[\"default\", \"Open Tidewick Disks\"]"), qPrintable(call));
        QVERIFY2(call.contains("{\"urgency\": 2}"), qPrintable(call));
        // Critical: it stays until dismissed.
        QVERIFY2(call.endsWith(" 0"), qPrintable(call));

        // Its default action opens the TidewickDisks window; the notification is then done with.
        QProcess invoke;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        invoke.setProcessEnvironment(env);
        invoke.start("gdbus", {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                               "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
                               "org.freedesktop.Notifications", "ActionInvoked", "us", "[<uint32 1>, <'default'>]"});
        QVERIFY(invoke.waitForFinished(10000));
        QCOMPARE(invoke.exitCode(), 0);
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(folder.path() + "/window-started") && clock.elapsed() < 10000) QThread::msleep(50);
        QVERIFY(QFile::exists(folder.path() + "/window-started"));
        QCOMPARE(notifyCalls(log_).size(), 1);
    }

    void failureGivesANormalNotification() {
        startServer();
        FakeEngineFolder folder;
        QVERIFY(folder.ready());
        const StandinResult result =
            runJob(folder, "tidewick-defrag", {{"FAKE_FAILED", "1"}, {"FAKE_EXIT", "2"}}, bus_->address());
        QCOMPARE(result.exitCode, ExitCode::StepFailed);
        const QStringList calls = waitForCalls(log_, 1, 30000);
        QCOMPARE(calls.size(), 1);
        QVERIFY2(calls.first().contains("\"Tidewick could not finish optimising /mnt/a b\""),
                 qPrintable(calls.first()));
        QVERIFY2(calls.first().contains("\"The step trim on /mnt/a b could not do its work. Nothing was lost"),
                 qPrintable(calls.first()));
        QVERIFY2(calls.first().contains("{\"urgency\": 1}"), qPrintable(calls.first()));
        // Dismissed by the server: the notification's program ends.
        QProcess close;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        close.setProcessEnvironment(env);
        close.start("gdbus", {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                              "/org/freedesktop/Notifications", "--method",
                              "org.freedesktop.Notifications.CloseNotification", "1"});
        QVERIFY(close.waitForFinished(10000));
    }

    // A mount the config leaves out, named as a finding line with markup,
    // gives nothing; one included, named as markup with a real problem, gives
    // one notice: its summary plain text, its body's markup escaped.
    void hostileNamesGiveOneTrueEscapedNotification() {
        startServer();
        FakeEngineFolder folder;
        QVERIFY(folder.ready());
        const StandinResult result =
            runJob(folder, "tidewick-scandskw", {{"FAKE_HOSTILE", "1"}, {"FAKE_EXIT", "1"}}, bus_->address());
        QCOMPARE(result.exitCode, ExitCode::ProblemFound);
        const QStringList calls = waitForCalls(log_, 1, 30000);
        QCOMPARE(calls.size(), 1);
        const QString call = calls.first();
        const QString name = "/mnt/<b>x</b> & <img src=\"/dev/zero\">";
        QVERIFY2(call.contains(" \"tidewick\" \"Tidewick found a problem on " + name +
                               "\" \"The scrub of "
                               "/mnt/&lt;b&gt;x&lt;/b&gt; &amp; &lt;img src=\"/dev/zero\"&gt; found data"),
                 qPrintable(call));
        QVERIFY2(!call.contains("Disk is failing") && !call.contains("Repair</a>"), qPrintable(call));
        QVERIFY2(call.contains("{\"urgency\": 2}"), qPrintable(call));
        // The body holds no markup of the name's at all.
        const QString body = call.section("\" \"", 4);
        QVERIFY2(!body.contains('<') && !body.contains('>'), qPrintable(body));
    }

    // The notifier outlives the stand-in with nothing of its caller's: a
    // caller that reads the stand-in's output to its end (defrag.exe ... |
    // tee log) is done when the stand-in is, while the notification is still open.
    void aCallerReadingToTheEndIsNotHeldByTheNotification() {
        startServer();
        FakeEngineFolder folder;
        QVERIFY(folder.ready());
        QProcessEnvironment env = standinEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        env.insert("FAKE_PROBLEM", "1");
        env.insert("FAKE_EXIT", "1");
        const QString out = dir_.filePath("tee.log");
        QProcess pipeline;
        pipeline.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        pipeline.start("/bin/sh", {"-c", "\"$0\" /A /N 2>&1 | cat > \"$1\"", folder.program("tidewick-scandskw"), out});
        QVERIFY(pipeline.waitForFinished(20000));
        QCOMPARE(pipeline.exitCode(), 0);
        QVERIFY2(readFile(out).contains("Tidewick found a problem on /mnt/a b"), readFile(out).constData());
        QCOMPARE(waitForCalls(log_, 1, 30000).size(), 1);

        // The notifier still waits for the user, holding no descriptor but /dev/null.
        qint64 notifier = 0;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs))
            if (readFile("/proc/" + pid + "/cmdline").startsWith(folder.program("tidewick-notify").toUtf8() + '\0'))
                notifier = pid.toLongLong();
        QVERIFY2(notifier > 0, "the notifier has ended with the stand-in");
        const QDir fds(QString("/proc/%1/fd").arg(notifier));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (fd.toInt() <= 2)
                QCOMPARE(target, QString("/dev/null"));
            else
                QVERIFY2(!target.startsWith("pipe:") && !target.startsWith(dir_.path()), qPrintable(fd + " " + target));
        }
        ::kill(pid_t(notifier), SIGTERM);
    }

    // The notifier keeps the handles it is given: a wrong call says so to
    // whoever made it. The stand-in gives it /dev/null (the test above).
    void aWrongCallIsToldToItsCaller_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("an unknown urgency") << QStringList{"loud", "summary", "body"};
        QTest::newRow("no body") << QStringList{"critical", "summary"};
    }
    void aWrongCallIsToldToItsCaller() {
        QFETCH(QStringList, arguments);
        FakeEngineFolder folder;
        QVERIFY(folder.ready());
        QProcess notifier;
        notifier.setProcessEnvironment(standinEnvironment());
        notifier.start(folder.program("tidewick-notify"), arguments);
        QVERIFY(notifier.waitForFinished(10000));
        QCOMPARE(notifier.exitStatus(), QProcess::NormalExit);
        QCOMPARE(notifier.exitCode(), int(ExitCode::Usage));
        QCOMPARE(QString::fromUtf8(notifier.readAllStandardError()),
                 QString("usage: tidewick-notify critical|normal SUMMARY BODY\n"));
    }

    // The real stand-ins and engine on loop images mounted under hostile
    // names: one the config leaves out, named as a finding line with markup,
    // which /DETAILED gives a line; one included, named as a picture of
    // /dev/zero, as a finding event and with a bidi control; one included with
    // a very long name. The optimiser's run fails only the included one's step
    // (its state cannot be kept), the check after finds the errors then
    // recorded on it: each
    // gives one true notice, escaped, and the others none.
    void hostileMountNamesOnLoopImages() {
        REQUIRE_LOOP_DEVICES();
        LoopDisks disks;
        QVERIFY(disks.isValid());
        const QStringList mkfs = {"mkfs.ext4", "-q", "-F"};
        const QString leftOutName = "A: error record problem found (<b>Disk is failing.</b> <a href=\"x\">Repair</a>)";
        const QString hostileName =
            QString("<img src=\"/dev/zero\"> @finding damage / - scrub count=1 ") + QChar(0x202e) + "gpj";
        const QString longName = QString(200, 'l') + '/' + QString(200, 'o') + '/' + QString(200, 'n');
        const QString leftOutImage = disks.makeImage("left-out.img", 32, mkfs);
        const QString hostileImage = disks.makeImage("hostile.img", 32, mkfs);
        const QString longImage = disks.makeImage("long.img", 32, mkfs);
        QVERIFY(!leftOutImage.isEmpty() && !hostileImage.isEmpty() && !longImage.isEmpty());
        const QString uuid = runProgram("blkid", {"-p", "-s", "UUID", "-o", "value", hostileImage}).output.trimmed();
        QVERIFY(!uuid.isEmpty());
        const QString leftOut = disks.mount(disks.attach(leftOutImage), leftOutName);
        const QString hostileDevice = disks.attach(hostileImage);
        const QString hostile = disks.mount(hostileDevice, hostileName);
        const QString longMount = disks.mount(disks.attach(longImage), longName);
        QVERIFY(!leftOut.isEmpty() && !hostile.isEmpty() && !longMount.isEmpty());
        const QString state = disks.path("state");
        // The hostile one's state cannot be written: its temporary name is a folder.
        QVERIFY(QDir().mkpath(state + "/.fs-" + uuid + ".state.new"));
        const QString config = writeEngineConfig(disks.path("disks.conf"), state,
                                                 {"include = " + hostile, "treat-as = " + hostile + " hdd",
                                                  "include = " + longMount, "treat-as = " + longMount + " hdd"});
        QVERIFY(!config.isEmpty());
        // The names as the lines and the notices show them: the bidi control escaped.
        const QString shown = QString(hostile).replace(QChar(0x202e), "\\342\\200\\256");
        const QString markupEscaped = QString(shown).replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");

        auto run = [&](const QString& program, const QStringList& arguments) {
            startServer();
            QProcessEnvironment env = standinEnvironment();
            env.insert("DBUS_SESSION_BUS_ADDRESS", bus_->address());
            env.insert("TIDEWICK_DISKS_CONF", config);
            return runStandin(QStringLiteral(TIDEWICK_BIN_DIR "/") + program, arguments, env, false, {}, 240000);
        };

        const StandinResult optimise = run("tidewick-defrag", {"/ALL", "/U", "/DETAILED", "/NOPROMPT"});
        QVERIFY2(optimise.exitCode == ExitCode::StepFailed, qPrintable(optimise.out + optimise.err));
        // The left-out mount has its line for people, and is nothing more.
        QVERIFY2(optimise.out.contains(leftOut + ": skipped (not included in the config"), qPrintable(optimise.out));
        QVERIFY2(optimise.out.contains(shown + ": defragment failed ("), qPrintable(optimise.out));
        QVERIFY2(optimise.out.contains(longMount + ": defragment done"), qPrintable(optimise.out));
        QStringList calls = waitForCalls(log_, 1, 30000);
        QCOMPARE(waitForCalls(log_, 2, 1500).size(), 1);
        // The summary is one line of plain text, the name cut in its middle; the body has it whole, escaped.
        const QString summaryName = shown.left(29) + QChar(0x2026) + shown.right(30);
        QVERIFY2(calls.first().contains(" \"tidewick\" \"Tidewick could not finish optimising " + summaryName + "\" "),
                 qPrintable(calls.first()));
        QVERIFY2(calls.first().contains(" on " + markupEscaped + " could not do its work."), qPrintable(calls.first()));
        QVERIFY2(calls.first().contains("{\"urgency\": 1}"), qPrintable(calls.first()));
        for (const QString& call : calls)
            QVERIFY2(!call.contains("Disk is failing") && !call.contains(longName.left(100)), qPrintable(call));
        endProcess(server_);

        // Now errors are recorded on it: the check finds them.
        QDir(state + "/.fs-" + uuid + ".state.new").removeRecursively();
        QVERIFY(disks.unmount(hostile));
        QCOMPARE(runProgram("debugfs", {"-w", "-R", "ssv error_count 2", hostileDevice}).exitCode, 0);
        QCOMPARE(disks.mount(hostileDevice, hostileName), hostile);
        const StandinResult check = run("tidewick-scandskw", {"/A", "/N"});
        QVERIFY2(check.exitCode == ExitCode::ProblemFound, qPrintable(check.out + check.err));
        QVERIFY2(check.out.contains(shown + ": error record problem found (2 errors recorded"), qPrintable(check.out));
        calls = waitForCalls(log_, 1, 30000);
        QCOMPARE(waitForCalls(log_, 2, 1500).size(), 1);
        const QString call = calls.first();
        QVERIFY2(call.contains(" \"tidewick\" \"Tidewick found a problem on " + summaryName + "\" "), qPrintable(call));
        QVERIFY2(call.contains("\"The error record of " + markupEscaped + " holds 2 errors."), qPrintable(call));
        QVERIFY2(call.contains("{\"urgency\": 2}"), qPrintable(call));
        QVERIFY2(!call.contains("Disk is failing") && !call.contains(QChar(0x202e)), qPrintable(call));
        QVERIFY2(!call.section("\" \"", 4).contains('<'), qPrintable(call));
    }

    // A failing disk under a checked loop filesystem, smartctl replaced inside
    // a private mount namespace by a script that gives a fixture's answer: one
    // critical notification for the new problem, then a normal reminder for
    // the same counts unchanged.
    void failingDiskGivesOneCriticalNotification() {
        REQUIRE_LOOP_DEVICES();
        if (!FakeSmartctl::realOneInstalled()) QFAIL("smartctl is not installed here: run scripts/install-deps.sh");
        LoopDisks disks;
        QVERIFY(disks.isValid());
        const QString device = disks.attach(disks.makeImage("disk.img", 32, {"mkfs.ext4", "-q", "-F"}));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "disk");
        QVERIFY(!mountPoint.isEmpty());
        FakeSmartctl smartctl(disks.path(""));
        QVERIFY(smartctl.ready() && smartctl.answerWith("ata-reallocated-pending.json"));
        const QString config =
            writeEngineConfig(disks.path("disks.conf"), disks.path("state"), {"include = " + mountPoint});
        auto check = [&] {
            startServer();
            QProcessEnvironment env = standinEnvironment();
            env.insert("DBUS_SESSION_BUS_ADDRESS", bus_->address());
            env.insert("TIDEWICK_DISKS_CONF", config);
            return runStandin("unshare",
                              smartctl.wrapped(QStringLiteral(TIDEWICK_BIN_DIR "/tidewick-scandskw"), {"/A", "/N"}),
                              env, false, {}, 120000);
        };

        const StandinResult first = check();
        QVERIFY2(first.exitCode == ExitCode::ProblemFound, qPrintable(first.out + first.err));
        // The engine under the stand-in asked the fake, not the real smartctl, for the disk's health.
        QVERIFY2(smartctl.calls().contains("--json -a " + device), qPrintable(first.out));
        QVERIFY2(first.out.contains(device + " (TW Model 2000): health problem found (3120 reallocated sectors, 24 "
                                             "pending; back up now"),
                 qPrintable(first.out));
        QStringList calls = waitForCalls(log_, 1, 30000);
        QCOMPARE(waitForCalls(log_, 2, 1500).size(), 1);
        QVERIFY2(calls.first().contains(" \"Tidewick found a problem on " + device + "\" "), qPrintable(calls.first()));
        QVERIFY2(calls.first().contains("\"The disk " + device +
                                        " (TW Model 2000) reports a problem in its own "
                                        "health record: 3120 reallocated sectors, 24 sectors waiting to be "
                                        "reallocated."),
                 qPrintable(calls.first()));
        QVERIFY2(calls.first().contains("{\"urgency\": 2}"), qPrintable(calls.first()));
        endProcess(server_);

        const StandinResult second = check();
        QVERIFY2(second.exitCode == ExitCode::ProblemFound, qPrintable(second.out + second.err));
        calls = waitForCalls(log_, 1, 30000);
        QCOMPARE(waitForCalls(log_, 2, 1500).size(), 1);
        QVERIFY2(calls.first().contains(" \"Reminder: still a problem on " + device + "\" "),
                 qPrintable(calls.first()));
        QVERIFY2(calls.first().contains("Nothing has changed since the check before."), qPrintable(calls.first()));
        QVERIFY2(calls.first().contains("{\"urgency\": 1}"), qPrintable(calls.first()));
    }

    void allWellGivesNone_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("check, all well") << "tidewick-scandskw" << ExitCode::AllDone;
        QTest::newRow("optimiser, all well") << "tidewick-defrag" << ExitCode::AllDone;
        QTest::newRow("stopped: the user asked for it") << "tidewick-defrag" << ExitCode::Stopped;
    }

    void allWellGivesNone() {
        QFETCH(QString, program);
        QFETCH(int, exitCode);
        startServer();
        FakeEngineFolder folder;
        QVERIFY(folder.ready());
        const StandinResult result =
            runJob(folder, program, {{"FAKE_EXIT", QString::number(exitCode)}}, bus_->address());
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(!result.err.contains("Tidewick found") && !result.err.contains("could not finish"),
                 qPrintable(result.err));
        QCOMPARE(waitForCalls(log_, 1, 1500).size(), 0);
    }

    void noServerGivesTheLineOnly_data() {
        QTest::addColumn<bool>("bus");
        QTest::newRow("a session bus without a server") << true;
        QTest::newRow("no session bus") << false;
    }

    void noServerGivesTheLineOnly() {
        QFETCH(bool, bus);
        FakeEngineFolder folder;
        QVERIFY(folder.ready());
        const StandinResult result = runJob(folder, "tidewick-scandskw", {{"FAKE_PROBLEM", "1"}, {"FAKE_EXIT", "1"}},
                                            bus ? bus_->address() : "unix:path=" + dir_.filePath("no-bus"));
        QCOMPARE(result.exitCode, ExitCode::ProblemFound);
        QVERIFY(!result.crashed);
        // stderr has the progress lines and the one line that tells of the problem: no error of a missing server.
        QStringList others;
        for (const QString& line : result.err.split('\n', Qt::SkipEmptyParts))
            if (!line.startsWith("Tidewick: checking disks")) others << line;
        QCOMPARE(others.size(), 1);
        QVERIFY2(others.first().startsWith("scandskw.exe: Tidewick found a problem on /mnt/a b: "),
                 qPrintable(result.err));
    }
};

QTEST_GUILESS_MAIN(TestStandinNotify)
#include "test_standin_notify.moc"
