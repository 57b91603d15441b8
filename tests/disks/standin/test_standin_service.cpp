// The stand-ins run as a normal user: they ask the broker (the build's own, on
// a private system bus with dbusmock's polkitd and a mock of systemd's
// manager) to start their job's unit, never allowing interactive
// authorisation, follow systemd's job to its end, print its report and exit
// with its outcome; every way of not reaching the service is one line and
// exit code 3 within a second; a signal stops the unit through the broker.
#include "MockService.h"
#include "OtherUserStage.h"
#include "PrivateSystemBus.h"
#include "model/Model.h"
#include "StandinProcess.h"
#include "TempEnvironment.h"
#include "TestHelpers.h"
#include "platform/CommandLine.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace ExitCode = disks::ExitCode;

namespace {

const QString Trimmed = "/mnt/a b: trim done (1048576 bytes)";
const QString Detail = "    /mnt/a b: 1 MiB (1048576 bytes) trimmed";
const QString Summary = "Summary: 1 done, 0 skipped, 0 problems found, 0 failed";
// A stopped step is counted under "failed", so this one line closes both a run that ends with
// StepFailed and one that ends with Stopped. Tests therefore have to compare the exit code as
// well; the summary alone cannot tell the two apart.
const QString StoppedSummary = "Summary: 0 done, 0 skipped, 0 problems found, 1 failed";

QJsonArray trimReport() { return {"@step 1 1 trim /mnt/a b", "@percent 40", Trimmed, Detail, "@percent 100", Summary}; }

QString scandskw() { return standinPath("C:\\WINDOWS\\SCANDSKW.EXE"); }
QString defrag() { return standinPath("C:\\WINDOWS\\DEFRAG.EXE"); }

QProcessEnvironment serviceEnvironment(const MockService& systemd) {
    QProcessEnvironment env = standinEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", systemd.address());
    env.insert("TIDEWICK_REPORT_DIR", systemd.reportDir());
    return env;
}

// Written in lower case on purpose: one row passes it in upper case and expects the unit name to
// carry this spelling.
const QString RootUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The four jobs, and two of their instances for one filesystem.
QJsonArray allUnits() {
    // For the mock, a unit outside this list is not installed. The busy broker test relies on
    // that: its instances for 1111-2222 and 3333-4444 are absent here, so those runs end without a
    // job.
    return {"tidewick-check.service",
            "tidewick-defrag-files.service",
            "tidewick-defrag-full.service",
            "tidewick-defrag-freespace.service",
            "tidewick-check@" + RootUuid + ".service",
            "tidewick-defrag-files@ABCD-1234.service"};
}

// The anchor and the trailing space keep only StartUnit entries, leaving out the others in the
// log, such as Subscribe or StopUnit. Order and repeats are kept, so comparing with a one-element
// list also proves that the unit was started only once.
QStringList startCalls(const MockService& systemd) { return systemd.calls().filter(QRegularExpression("^StartUnit ")); }

// polkitd answering each check after `delayMs`, granting the broker's action
// to the user the stand-ins run as; its record counts the checks and how many
// that user had in hand at once.
class SlowPolkit {
public:
    SlowPolkit(const QString& address, int delayMs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
        polkit_.setProcessEnvironment(env);
        // Sends the script's output straight to the test's own, so a Python error shows up in the
        // test log.
        polkit_.setProcessChannelMode(QProcess::ForwardedChannels);
        const QJsonObject settings{
            {"delay_ms", delayMs}, {"granted_uids", QJsonArray{int(OtherUserId)}}, {"record", record_}};
        polkit_.start("/usr/bin/python3", {TIDEWICK_SOURCE_DIR "/tests/support/slow_polkit.py",
                                           QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact))});
        ready_ = waitForBusName(address, "org.freedesktop.PolicyKit1", polkit_);
    }
    // Runs before the members are destroyed, so the script is ended while its record's folder
    // still exists.
    ~SlowPolkit() { endProcess(polkit_); }
    bool ready() const { return ready_; }
    // Reads the file afresh on each call, because the script updates it while the test runs. A
    // file that is missing or does not parse gives an empty object, whose counters read as 0, so a
    // caller that polls simply tries again.
    QJsonObject record() const {
        QFile file(record_);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

private:
    // Has to stay declared before record_, whose initializer asks it for a path: members are
    // initialised in the order of declaration.
    QTemporaryDir dir_;
    QString record_ = dir_.filePath("polkit.json");
    QProcess polkit_;
    bool ready_ = false;
};

}  // namespace

// Each test function builds its own mocks with their own bus, so no test depends on calls or
// reports left by another. Qt Test runs a function once for each row of its "_data" partner, with
// fresh mocks for each row.
class TestStandinService : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before the other slots, and a failure or a skip in it keeps them all from
    // running.
    void initTestCase();
    void mockSeesTheInteractiveFlag();
    void startsTheUnitOfEachRunnerLine_data();
    void startsTheUnitOfEachRunnerLine();
    void waitsForTheJobAndExitsWithItsOutcome_data();
    void waitsForTheJobAndExitsWithItsOutcome();
    void unreachableServiceIsOneLineAndExitThree_data();
    void unreachableServiceIsOneLineAndExitThree();
    void signalStopsTheUnit_data();
    void signalStopsTheUnit();
    void busyBrokerAskedAgain_data();
    void busyBrokerAskedAgain();
    void badSwitchesAskNothing_data();
    void badSwitchesAskNothing();
};

// Checks two sets of programs: the links in the build's drive folder, and the staged copies that
// another user can execute and that the tests really run.
void TestStandinService::initTestCase() {
    const QString buildDrive = TIDEWICK_BIN_DIR "/../share/Tidewick/drives/c/windows/";
    QVERIFY2(QFileInfo(buildDrive + "scandskw.exe").isSymLink() && QFileInfo(buildDrive + "defrag.exe").isSymLink(),
             "the build's drive folder lacks the stand-ins");
    QVERIFY2(QFileInfo(scandskw()).isExecutable() && QFileInfo(defrag()).isExecutable(),
             "the stand-ins could not be staged for another user");
    // Changing to another user takes root. Without it a developer's run is skipped, but with CI
    // set to "true" it fails, so that a whole test program left out does not pass unnoticed. QFAIL
    // returns from the function, so the skip below it is not reached then.
    if (::geteuid() != 0) {
        if (qgetenv("CI") == "true") QFAIL("the stand-ins are run as another user, which needs root");
        QSKIP("the stand-ins are run as another user (setpriv), which needs root");
    }
}

// The flag is checked through the mock's log: the log must tell it when it is set.
void TestStandinService::mockSeesTheInteractiveFlag() {
    // Only systemd's mock is needed: the probe calls it directly, with neither broker nor polkit
    // between them.
    MockSystemd systemd({{"units", allUnits()}, {"hold", true}});
    QVERIFY(systemd.ready());
    QDBusConnection bus = QDBusConnection::connectToBus(systemd.address(), "flag-probe");
    // The order matters, as the log is compared as a list: first the call that allows interaction,
    // then the one that does not.
    for (bool allowed : {true, false}) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                                           "org.freedesktop.systemd1.Manager", "GetUnit");
        call << QString("tidewick-check.service");
        // Sets a flag in the message header, not an argument. That is why the mock has to log it
        // separately for the tests to see it.
        call.setInteractiveAuthorizationAllowed(allowed);
        // An error would come back as ErrorMessage, so this also proves that the mock knows the
        // unit.
        QCOMPARE(bus.call(call).type(), QDBusMessage::ReplyMessage);
    }
    // Connection names are shared by the whole process, so the name is released once the probe is
    // done.
    QDBusConnection::disconnectFromBus("flag-probe");
    QCOMPARE(systemd.calls(), QStringList({"GetUnit tidewick-check.service interactive=yes",
                                           "GetUnit tidewick-check.service interactive=no"}));
}

// The mode switch picks the unit: /U gives files, /Q gives freespace, and /ALL with neither gives
// full. The third column tells whether the line itself asks for details.
void TestStandinService::startsTheUnitOfEachRunnerLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("details");
    QTest::newRow("scan") << "C:\\WINDOWS\\SCANDSKW.EXE /A /N"
                          << "tidewick-check.service" << false;
    QTest::newRow("full") << "C:\\WINDOWS\\DEFRAG.EXE /ALL /DETAILED /NOPROMPT "
                          << "tidewick-defrag-full.service" << true;
    // Differs from the next row only in the spelling /DETAILS; both spellings have to turn the
    // details on.
    QTest::newRow("scan's consolidate") << "C:\\WINDOWS\\DEFRAG.EXE /ALL /Q /DETAILS /NOPROMPT "
                                        << "tidewick-defrag-freespace.service" << true;
    QTest::newRow("consolidate") << "C:\\WINDOWS\\DEFRAG.EXE /ALL /Q /DETAILED /NOPROMPT "
                                 << "tidewick-defrag-freespace.service" << true;
    QTest::newRow("files only") << "C:\\WINDOWS\\DEFRAG.EXE /ALL /U /NOPROMPT "
                                << "tidewick-defrag-files.service" << false;
    // The window's row actions: one filesystem, its UUID in blkid's spelling
    // whatever the letter case given, the template's instance through StartFor.
    QTest::newRow("scan of one") << "C:\\WINDOWS\\SCANDSKW.EXE /A /N --only UUID=" + RootUuid.toUpper()
                                 << "tidewick-check@" + RootUuid + ".service" << false;
    // The letter case goes the other way here: abcd-1234 becomes ABCD-1234, while the long UUID
    // above goes from upper to lower case. The key is given as "uuid=" too, so its case must not
    // matter either.
    QTest::newRow("files only of one vfat") << "C:\\WINDOWS\\DEFRAG.EXE /ALL /U /NOPROMPT --only uuid=abcd-1234"
                                            << "tidewick-defrag-files@ABCD-1234.service" << false;
}

void TestStandinService::startsTheUnitOfEachRunnerLine() {
    QFETCH(QString, line);
    QFETCH(QString, unit);
    QFETCH(bool, details);
    MockService systemd({{"units", allUnits()}, {"report", trimReport()}, {"exit", 0}, {"line_ms", 20}});
    QVERIFY(systemd.ready());
    // The first word is a Windows path, which standinPath turns into the program to run; the
    // remaining words are passed on as its arguments.
    const QStringList words = splitCommandLine(line);
    const StandinResult run = runStandin(standinPath(words.first()), words.mid(1), serviceEnvironment(systemd), true);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, ExitCode::AllDone);
    // The comparison is with the whole list, so a second start, another unit or a call that allows
    // interaction would each fail it.
    QCOMPARE(startCalls(systemd), QStringList{"StartUnit " + unit + " replace interactive=no"});
    // systemd sends most of its signals only once a client has subscribed; without this call the
    // end of the job could go unheard.
    QVERIFY(systemd.calls().contains("Subscribe interactive=no"));
    // The units always ask for details; the stand-in shows them only when its own line did.
    const QString expected = Trimmed + '\n' + (details ? Detail + '\n' : QString()) + Summary + '\n';
    QCOMPARE(run.out, expected);
}

void TestStandinService::waitsForTheJobAndExitsWithItsOutcome_data() {
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<QString>("oldReport");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastLine");
    const QString problem = "/mnt/a b: scrub problem found (2 uncorrectable errors)";
    const QString failed = "/mnt/a b: scrub failed (btrfs scrub ended with 1)";
    QTest::newRow("all done") << QJsonObject{{"report", QJsonArray{"@step 1 1 scrub /mnt/a b", "@percent 50",
                                                                   "@percent 90", Summary}},
                                             {"exit", 0}}
                              << QString() << ExitCode::AllDone << Summary;
    QTest::newRow("problem found") << QJsonObject{{"report", QJsonArray{"@step 1 1 scrub /mnt/a b", "@busy", problem,
                                                                        "Summary: 0 done, 0 skipped, 1 problems "
                                                                        "found, 0 failed"}},
                                                  {"exit", 1},
                                                  {"result", "failed"}}
                                   << QString() << ExitCode::ProblemFound
                                   << "Summary: 0 done, 0 skipped, 1 problems found, 0 failed";
    // Ends with the same summary as the row for a stop from elsewhere; only exit code 2 against 4
    // separates StepFailed from Stopped.
    QTest::newRow("step failed") << QJsonObject{{"report", QJsonArray{"@step 1 1 scrub /mnt/a b", "@busy", failed,
                                                                      "@busy", StoppedSummary}},
                                                {"exit", 2},
                                                {"result", "failed"}}
                                 << QString() << ExitCode::StepFailed << StoppedSummary;
    // Someone else stopped the unit (systemctl stop, a shutdown): the engine's own "stopped".
    QTest::newRow("stopped elsewhere") << QJsonObject{{"report", QJsonArray{"@step 1 1 scrub /mnt/a b", "@busy",
                                                                            "/mnt/a b: scrub stopped (50% scrubbed)",
                                                                            StoppedSummary}},
                                                      {"exit", 4},
                                                      {"result", "failed"}}
                                       << QString() << ExitCode::Stopped << StoppedSummary;
    // The engine never wrote its report: the unit's end tells the outcome.
    QTest::newRow("no report, engine exited 4") << QJsonObject{{"report", QJsonArray{"", "", "", ""}},
                                                               {"write_report", false},
                                                               {"exit", QJsonValue()},
                                                               {"result", "failed"},
                                                               {"main_code", 1},
                                                               {"main_status", 4}}
                                                << QString() << ExitCode::Stopped << QString();
    QTest::newRow("no report, engine exited 1") << QJsonObject{{"report", QJsonArray{"", "", "", ""}},
                                                               {"write_report", false},
                                                               {"exit", QJsonValue()},
                                                               {"result", "failed"},
                                                               {"main_code", 1},
                                                               {"main_status", 1}}
                                                << QString() << ExitCode::ProblemFound << QString();
    // The kernel ended the engine at the unit's memory bound before it wrote anything.
    QTest::newRow("no report, engine ended at the memory bound") << QJsonObject{{"report", QJsonArray{"", "", "", ""}},
                                                                                {"write_report", false},
                                                                                {"exit", QJsonValue()},
                                                                                {"result", "failed"},
                                                                                {"main_code", 2},
                                                                                {"main_status", 9},
                                                                                {"unit_result", "oom-kill"}}
                                                                 << QString() << ExitCode::Stopped << QString();
    // Last run's report is still there; this run's engine was killed before
    // writing one. The old "@exit 0" must not pass for this run's outcome.
    QTest::newRow("old report, engine killed") << QJsonObject{{"report", QJsonArray{"", "", "", ""}},
                                                              {"write_report", false},
                                                              {"exit", QJsonValue()},
                                                              {"result", "failed"},
                                                              {"main_code", 2},
                                                              {"main_status", 9}}
                                               << "/mnt/old: trim done (5 bytes)\n" + Summary + "\n@exit 0\n"
                                               << ExitCode::StepFailed << QString();
    // The job's end comes before the reply that names the job.
    QTest::newRow("ended before the reply")
        << QJsonObject{{"report", QJsonArray{"@step 1 1 scrub /mnt/a b", problem,
                                             "Summary: 0 done, 0 skipped, 1 "
                                             "problems found, 0 failed"}},
                       {"exit", 1},
                       {"result", "failed"},
                       {"instant", true}}
        << QString() << ExitCode::ProblemFound << "Summary: 0 done, 0 skipped, 1 problems found, 0 failed";
}

// Every row runs the same program and switches, so that only the mocked job and the report left
// from before make the difference.
void TestStandinService::waitsForTheJobAndExitsWithItsOutcome() {
    QFETCH(QJsonObject, job);
    QFETCH(QString, oldReport);
    QFETCH(int, exitCode);
    QFETCH(QString, lastLine);
    constexpr int LineMs = 250;
    // QFETCH gives a local copy, so what is added here does not change the table's row.
    job["units"] = allUnits();
    job["line_ms"] = LineMs;
    MockService systemd(job);
    QVERIFY(systemd.ready());
    if (!oldReport.isEmpty()) {
        QVERIFY(writeFile(systemd.reportDir() + "/check.log", oldReport.toUtf8()));
        // A report from an earlier run, not one written a moment ago.
        QThread::msleep(20);
    }
    const StandinResult run = runStandin(scandskw(), {"/A", "/N"}, serviceEnvironment(systemd), true);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, exitCode);
    // The job writes a line every LineMs and ends after the last.
    if (!job["instant"].toBool())
        QVERIFY2(run.ms >= job["report"].toArray().size() * LineMs, qPrintable(QString::number(run.ms)));
    // Splitting leaves an empty string after the final newline. Dropping the empty ones makes
    // last() the last printed line, and makes the list empty when nothing was printed.
    QStringList lines = run.out.split('\n');
    lines.removeAll(QString());
    if (lastLine.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(run.out));
        // The user has to be told that the exit code does not come from a report. This holds for
        // the old report as well: its lines must not be printed, nor its outcome used.
        QVERIFY2(run.err.contains("holds no outcome of this run"), qPrintable(run.err));
        // Only this row sets unit_result. It and the row with the old report both end by signal 9,
        // yet the outcomes are Stopped and StepFailed, so the message has to name the memory bound
        // as the cause.
        if (job["unit_result"] == "oom-kill")
            QVERIFY2(run.err.contains("taken from the unit's end (stopped (memory bound): the job met its memory "
                                      "bound, and the kernel ended it)"),
                     qPrintable(run.err));
    } else {
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last(), lastLine);
    }
}

// Each row breaks one link of the chain from the bus through the broker and polkit to systemd, and
// names the words by which the user can tell which one it was.
void TestStandinService::unreachableServiceIsOneLineAndExitThree_data() {
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<MockService::Parts>("parts");
    QTest::addColumn<bool>("withBus");
    QTest::addColumn<QString>("says");
    // Left at its defaults, for the rows where every service is up and the failure comes from
    // systemd's answer.
    const MockService::Parts all;
    QTest::newRow("refused by polkit") << QJsonObject{{"units", allUnits()}} << MockService::Parts{.granted = false}
                                       << true << "refused: this session is not local and active; ";
    QTest::newRow("no polkit") << QJsonObject{{"units", allUnits()}} << MockService::Parts{.polkit = false} << true
                               << "cannot ask polkit";
    QTest::newRow("systemd refuses the broker")
        << QJsonObject{{"units", allUnits()}, {"refuse", "org.freedesktop.DBus.Error.AccessDenied"}} << all << true
        << "refused";
    // The broker and polkit both do their part here; it is systemd that does not know the unit, so
    // a StartUnit call is still logged.
    QTest::newRow("units missing") << QJsonObject{{"units", QJsonArray()}} << all << true << "is not installed";
    QTest::newRow("no broker") << QJsonObject{{"units", allUnits()}} << MockService::Parts{.broker = false} << true
                               << "the Tidewick system service org.tidewick.Disks1 is not installed";
    QTest::newRow("no systemd") << QJsonObject{} << MockService::Parts{.systemd = false} << true
                                << "systemd is not running";
    QTest::newRow("no system bus") << QJsonObject{} << MockService::Parts{.systemd = false, .broker = false} << false
                                   << "no system bus";
}

void TestStandinService::unreachableServiceIsOneLineAndExitThree() {
    QFETCH(QJsonObject, job);
    QFETCH(MockService::Parts, parts);
    QFETCH(bool, withBus);
    QFETCH(QString, says);
    MockService systemd(job, parts);
    QVERIFY(systemd.ready());
    QProcessEnvironment env = serviceEnvironment(systemd);
    // Replaces the address set by serviceEnvironment with a socket path that the test does not
    // create, so the connection itself fails.
    if (!withBus) env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + systemd.reportDir() + "/no-bus-here");
    const StandinResult run = runStandin(defrag(), {"/ALL", "/U", "/NOPROMPT"}, env, true);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, ExitCode::NotPermitted);
    QVERIFY2(run.ms < 1000, qPrintable(QString::number(run.ms)));
    QCOMPARE(run.out, QString());
    // One newline in all, together with the next check that the text ends with it, means exactly
    // one line.
    QVERIFY2(run.err.count(QLatin1Char(10)) == 1, qPrintable(run.err));
    QVERIFY2(run.err.endsWith('\n') && run.err.contains(says), qPrintable(run.err));
    QVERIFY2(run.err.contains("run it as root"), qPrintable(run.err));
    // Nothing was started behind a refusal: systemd hears of the job only once polkit has granted it.
    const bool reachedSystemd = job.contains("refuse") || (job.contains("units") && job["units"].toArray().isEmpty());
    // One call is expected for "systemd refuses the broker" and "units missing", and none for the
    // other five rows.
    QCOMPARE(startCalls(systemd).size(), reachedSystemd ? 1 : 0);
}

void TestStandinService::signalStopsTheUnit_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("stopAtOnce");
    QTest::addColumn<QString>("uuid");  // the run of one filesystem; empty: of all
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << QString();
    QTest::newRow("SIGINT") << int(SIGINT) << false << QString();
    QTest::newRow("SIGTERM, stop job over before its reply") << int(SIGTERM) << true << QString();
    QTest::newRow("SIGTERM, one filesystem") << int(SIGTERM) << false << QString("ABCD-1234");
}

void TestStandinService::signalStopsTheUnit() {
    QFETCH(int, signal);
    QFETCH(bool, stopAtOnce);
    QFETCH(QString, uuid);
    // The UUID can go into the name unchanged, because the row already gives it in the spelling
    // that the unit uses.
    const QString unit =
        uuid.isEmpty() ? "tidewick-defrag-files.service" : "tidewick-defrag-files@" + uuid + ".service";
    QStringList switches = {"/ALL", "/U", "/NOPROMPT"};
    if (!uuid.isEmpty())
        switches << "--only"
                 << "UUID=" + uuid;
    // "hold" keeps the job going after its two lines, so the run can end only through the stop
    // that the signal brings about.
    MockService systemd({{"units", allUnits()},
                         {"report", QJsonArray{"@step 1 1 defragment /mnt/a b", "@percent 10"}},
                         {"hold", true},
                         {"stop_at_once", stopAtOnce}});
    QVERIFY(systemd.ready());
    // A failed QVERIFY inside the callback leaves only the callback, not the test. The value then
    // stays at -1, and the check after the run catches it.
    qint64 sentAfterMs = -1;
    // Started right before the run, so that its time and run.ms count from nearly the same moment
    // and can be subtracted.
    QElapsedTimer clock;
    clock.start();
    const StandinResult run = runStandin(defrag(), switches, serviceEnvironment(systemd), true, [&](QProcess& process) {
        // A signal sent before StartUnit would test an ending with nothing to stop, so the
        // callback waits up to 10 seconds for the call to be logged.
        QVERIFY(waitFor([&] { return !startCalls(systemd).isEmpty(); }, 10000));
        QThread::msleep(300);
        sentAfterMs = clock.elapsed();
        ::kill(pid_t(process.processId()), signal);
    });
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QVERIFY(sentAfterMs > 0);
    QCOMPARE(run.exitCode, ExitCode::Stopped);
    // The stop has to name the very unit that was started, the instance when one filesystem was
    // given, and it must not allow interaction either.
    QVERIFY(systemd.calls().contains("StopUnit " + unit + " replace interactive=no"));
    // The stop job ends 300 ms after StopUnit (or at once), once the engine has written its last lines.
    QVERIFY2(run.ms - sentAfterMs >= (stopAtOnce ? 0 : 300) && run.ms - sentAfterMs < 10000,
             qPrintable(QString::number(run.ms - sentAfterMs)));
    QVERIFY2(run.out.endsWith(StoppedSummary + '\n'), qPrintable(run.out));
}

// The broker takes two requests of one user at a time and answers a third
// Busy at once: the third stand-in asks again after a pause, and starts its
// job once one of the others is answered; when the places stay taken longer
// than it asks, it says so in one line, exit code 3.
void TestStandinService::busyBrokerAskedAgain_data() {
    QTest::addColumn<int>("polkitMs");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("places free within its tries") << 1500 << ExitCode::AllDone;
    QTest::newRow("places taken beyond its tries") << 6000 << ExitCode::NotPermitted;
}

void TestStandinService::busyBrokerAskedAgain() {
    QFETCH(int, polkitMs);
    QFETCH(int, exitCode);
    // The mock's own polkit is left out because SlowPolkit takes the same bus name,
    // org.freedesktop.PolicyKit1, on this bus.
    MockService systemd({{"units", allUnits()}, {"report", trimReport()}, {"exit", 0}},
                        MockService::Parts{.polkit = false});
    QVERIFY(systemd.ready());
    SlowPolkit polkit(systemd.address(), polkitMs);
    QVERIFY(polkit.ready());
    const QProcessEnvironment env = serviceEnvironment(systemd);
    // Two other runs of the same user hold the broker's places while polkit
    // thinks; their filesystems have no unit, so that systemd (whose mock runs
    // one job at a time) runs only the third's job.
    QProcess first, second;
    // Each run gets its own UUID, and the modes differ too, so the two requests are for different
    // units.
    for (auto [process, switches] :
         {std::pair{&first, QStringList{"/ALL", "/U", "/NOPROMPT", "--only", "UUID=1111-2222"}},
          std::pair{&second, QStringList{"/ALL", "/Q", "/NOPROMPT", "--only", "UUID=3333-4444"}}}) {
        process->setProcessEnvironment(env);
        // Started directly and not through runStandin, which returns only when its program has
        // ended; these two have to run side by side with the third.
        process->start("setpriv", asOtherUser(defrag(), switches));
        QVERIFY(process->waitForStarted(10000));
    }
    QVERIFY(
        waitFor([&] { return polkit.record()["most_in_flight"].toObject()[QString::number(OtherUserId)].toInt() == 2; },
                10000));
    const StandinResult third = runStandin(scandskw(), {"/A", "/N"}, env, true);
    QVERIFY2(!third.crashed, qPrintable(third.err));
    QCOMPARE(third.exitCode, exitCode);
    // The state is looked at first because waitForFinished returns false for a process that has
    // already ended.
    for (QProcess* other : {&first, &second})
        QVERIFY2(other->state() == QProcess::NotRunning || other->waitForFinished(30000),
                 qPrintable(other->readAllStandardError() + startCalls(systemd).join('\n')));
    // polkit grants both requests, but their units are not installed, which ends in the same exit
    // code as a refusal.
    QCOMPARE(first.exitCode(), int(ExitCode::NotPermitted));
    QCOMPARE(second.exitCode(), int(ExitCode::NotPermitted));
    // Never more than two of the user's checks at polkit at once; the third was asked only once a place was free.
    QCOMPARE(polkit.record()["most_in_flight"].toObject()[QString::number(OtherUserId)].toInt(), 2);
    if (exitCode == ExitCode::AllDone) {
        // One check for each of the three runs: the third's attempts that met a busy broker did
        // not reach polkit.
        QCOMPARE(polkit.record()["checks"].toInt(), 3);
        // Looks for the entry instead of comparing the whole list, because the other two runs may
        // have logged StartUnit calls for their missing units.
        QVERIFY2(startCalls(systemd).contains("StartUnit tidewick-check.service replace interactive=no"),
                 qPrintable(startCalls(systemd).join('\n')));
        // Being turned away at first is not an error when a later attempt succeeds, so it must not
        // be mentioned.
        QVERIFY2(!third.err.contains("busy"), qPrintable(third.err));
    } else {
        // Only the first two runs were checked; the third gave up without its request getting as
        // far as polkit.
        QCOMPARE(polkit.record()["checks"].toInt(), 2);
        QVERIFY2(third.err.count(QLatin1Char(10)) == 1 && third.err.contains("busy with other requests of this user"),
                 qPrintable(third.err));
        QVERIFY2(third.err.contains("run it as root"), qPrintable(third.err));
    }
}

void TestStandinService::badSwitchesAskNothing_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown switch") << scandskw() << QStringList{"/A", "/N", "/F"};
    QTest::newRow("no switch") << scandskw() << QStringList{};
    // /ALL is a valid switch, but of the other program, so each program has to check against its
    // own set.
    QTest::newRow("another tool's switch") << scandskw() << QStringList{"/A", "/ALL"};
    QTest::newRow("two modes") << defrag() << QStringList{"/ALL", "/U", "/Q"};
    QTest::newRow("a path") << defrag() << QStringList{"/ALL", "C:\\"};
    // Asking for help counts as a usage case too: the same exit code, with the text on standard
    // error.
    QTest::newRow("help") << defrag() << QStringList{"--help"};
    QTest::newRow("a malformed UUID") << scandskw() << QStringList{"/A", "/N", "--only", "UUID=/dev/sda1"};
    QTest::newRow("--only without its UUID") << defrag() << QStringList{"/ALL", "/U", "--only"};
    // The service's units take one filesystem each.
    QTest::newRow("two filesystems through the service")
        << scandskw() << QStringList{"/A", "/N", "--only", "UUID=" + RootUuid, "--only", "UUID=ABCD-1234"};
}

void TestStandinService::badSwitchesAskNothing() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    MockService systemd({{"units", allUnits()}, {"report", trimReport()}, {"exit", 0}});
    QVERIFY(systemd.ready());
    const StandinResult run = runStandin(program, arguments, serviceEnvironment(systemd), true);
    QCOMPARE(run.exitCode, ExitCode::Usage);
    QVERIFY2(run.err.contains("usage: "), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(startCalls(systemd).isEmpty());
}

// Gives the test a QCoreApplication and so needs no display. The class is declared in a source
// file, which is why the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestStandinService)
#include "test_standin_service.moc"
