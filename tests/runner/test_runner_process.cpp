// The real runner, started as a process with a temporary HOME and fake tools
// in the drive folder that log what they get.
#include "MockLogind.h"
#include "SettingsStore.h"
#include "TempEnvironment.h"
#include "TestHelpers.h"
#include "Version.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Both folders are string literals defined by the build and joined to the names at compile time,
// so the tests start the programs of their own build.
const QString Runner = TIDEWICK_BIN_DIR "/Tidewick";
const QString StoreTool = TIDEWICK_TEST_DIR "/store_tool";

// What one start of the runner left behind. The negative codes lie outside the 0 to 255 of a
// normal exit, so a crash, reported as -99, cannot pass for an expected code.
struct Run {
    int exitCode = -100;
    QString errors;
    qint64 ms = 0;
};

// Gives each test its own home, settings store and drive folder. A test installs its tools and
// settings first, then starts the runner and reads the log and the store.
class RunnerFixture {
public:
    TempEnvironment env;
    // Must stay below env, which its initial value uses: members are set up in the order of their
    // declaration.
    QString log = env.home() + "/tools.log";

    // The scan tool is the same in most tests, so it is installed here. The defrag tool is left to
    // each test, because its body is what they vary.
    RunnerFixture() { env.installTool("WINDOWS/SCANDSKW.EXE", logging("scan")); }

    // A tool that logs its start with its arguments, then `body`, then its end.
    QString logging(const QString& name, const QString& body = QString()) const {
        // Brackets round each argument show where it begins and ends: /A and /N passed separately
        // give [/A] [/N], passed as one word [/A /N]. All three texts are put in by one arg()
        // call, so a percent sign in the body is not taken for a place marker. A body that exits
        // leaves the end line out.
        return QString("printf 'start %1' >> '%2'; for a in \"$@\"; do printf ' [%s]' \"$a\" >> '%2'; done;"
                       " echo >> '%2'; %3\necho 'end %1' >> '%2'")
            .arg(name, log, body);
    }
    void installDefrag(const QString& body = QString()) const {
        env.installTool("WINDOWS/DEFRAG.EXE", logging("defrag", body));
    }

    void set(const QString& key, const QString& value) const {
        SettingsStore(env.storePath()).Settings_Save("Tidewick", "Properties", key, value);
    }
    // The default is a text that no test stores, so a key that was never written can be told from
    // one with an empty value.
    QString get(const QString& key) const {
        return SettingsStore(env.storePath()).Settings_Get("Tidewick", "Properties", key, "<missing>");
    }
    // Skipping empty parts drops the piece after the last line break and makes an empty log an
    // empty list, which is how the tests check that no tool ran.
    QStringList toolLog() const { return QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts); }

    // Passes no arguments on purpose, since the runner refuses to work with any. The tests that
    // need some start the process themselves.
    void start(QProcess& process, const QProcessEnvironment& environment) const {
        process.setProcessEnvironment(environment);
        process.start(Runner, {});
    }
    // An empty environment stands for the fixture's own. The call blocks until the runner ends,
    // and the measured time includes starting the process.
    Run run(QProcessEnvironment environment = {}) const {
        if (environment.isEmpty()) environment = env.processEnvironment();
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process, environment);
        process.waitForFinished(60000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -99,
                QString::fromUtf8(process.readAllStandardError()), clock.elapsed()};
    }
};

}  // namespace

class TestRunnerProcess : public QObject {
    Q_OBJECT
private slots:
    void toolsInOrderWithExactArguments_data();
    void toolsInOrderWithExactArguments();
    void voicedRunReportsItsCues();
    void anyArgumentIsOneUsageLineAndNothingElse_data();
    void anyArgumentIsOneUsageLineAndNothingElse();
    void toolThatCannotStartDoesNotStopTheRun();
    void recordedOnlyWhenTheToolsDidTheirWork_data();
    void recordedOnlyWhenTheToolsDidTheirWork();
    void settingsWrittenOnlyAfterTheLastTool();
    void interruptedRunWritesNothing_data();
    void interruptedRunWritesNothing();
    void secondStartEndsAtOnce();
    void secondStartSeesTheLockWhateverTheRuntimeFolder_data();
    void secondStartSeesTheLockWhateverTheRuntimeFolder();
    void closedStandardErrorDoesNotStopTheRun_data();
    void closedStandardErrorDoesNotStopTheRun();
    void restartRequest_data();
    void restartRequest();
    void reminderWithoutAnyDisplay_data();
    void reminderWithoutAnyDisplay();
    void toolkitOptionsStartNothing();
    void brokenStoreStopsBeforeAnyTool();
    void silentRunIsQuick();
    void voicedPauseCostsNoCpu();
    void toolkitLoadedOnlyForCuesAndBoxes_data();
    void toolkitLoadedOnlyForCuesAndBoxes();
    void runsWithoutItsGuiModule();
};

// The expected log holds start and end of each tool, so it proves that the defrag does not start
// before the scan has ended.
void TestRunnerProcess::toolsInOrderWithExactArguments_data() {
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QStringList>("expected");
    const QString scan = "start scan [/A] [/N]";
    QTest::newRow("normal") << "" << QStringList{scan, "end scan", "start defrag [/ALL] [/U] [/NOPROMPT]", "end defrag"};
    QTest::newRow("scan and full defrag")
        << "Scan And Full Defrag"
        << QStringList{scan, "end scan", "start defrag [/ALL] [/DETAILED] [/NOPROMPT]", "end defrag"};
    QTest::newRow("full defrag") << "No Scan and Full Defrag"
                                 << QStringList{"start defrag [/ALL] [/DETAILED] [/NOPROMPT]", "end defrag"};
    QTest::newRow("scan and consolidate")
        << "Scan and Consolidate Only"
        << QStringList{scan, "end scan", "start defrag [/ALL] [/Q] [/DETAILS] [/NOPROMPT]", "end defrag"};
    QTest::newRow("consolidate") << "Consolidate Only"
                                 << QStringList{"start defrag [/ALL] [/Q] [/DETAILED] [/NOPROMPT]", "end defrag"};
}

void TestRunnerProcess::toolsInOrderWithExactArguments() {
    QFETCH(QString, flag);
    QFETCH(QStringList, expected);
    RunnerFixture f;
    // The defrag outlasts its own start by 0.2 seconds. A runner that did not wait for it would
    // return before "end defrag" is in the log.
    f.installDefrag("sleep 0.2");
    f.set("Computer Voice", "OFF");
    f.set("TimesRan", "4");
    if (!flag.isEmpty()) f.set(flag, "True");

    const Run run = f.run();
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(f.toolLog(), expected);
    // A normal run counts itself, 4 + 1 = 5, while a one-time run sets the counter to 0 and clears
    // its flag.
    QCOMPARE(f.get("TimesRan"), QString(flag.isEmpty() ? "5" : "0"));
    if (!flag.isEmpty()) QCOMPARE(f.get(flag), QString("False"));
    QVERIFY2(run.errors.contains("tool ended with exit code 0"), qPrintable(run.errors));
}

void TestRunnerProcess::voicedRunReportsItsCues() {
    RunnerFixture f;
    f.installDefrag();
    f.set("Consolidate Only", "True");
    const Run run = f.run();
    QCOMPARE(run.exitCode, 0);
    QStringList steps;
    // Keeps the runner's own lines, drops the ten characters of "Tidewick: " and cuts each line at
    // " after ", so the comparison does not depend on what follows there.
    for (const QString& line : run.errors.split('\n'))
        if (line.startsWith("Tidewick: ")) steps << line.mid(10).section(" after ", 0, 0);
    const QString sounds = TIDEWICK_BIN_DIR "/sounds/";
    // The consol cue is merely started and the tool follows it at once; only the closing cue is
    // reported as waited for. The five writes come after the end of the tool and before that last
    // cue.
    QCOMPARE(steps, (QStringList{"cue consol.wav started from " + sounds + "consol.wav",
                                 "tool started: C:\\WINDOWS\\DEFRAG.EXE /ALL /Q /DETAILED /NOPROMPT ",
                                 "tool ended with exit code 0",
                                 "settings written: TimesRan = \"0\"",
                                 "settings written: Scan and Consolidate Only = \"False\"",
                                 "settings written: Consolidate Only = \"False\"",
                                 "settings written: Scan And Full Defrag = \"False\"",
                                 "settings written: No Scan and Full Defrag = \"False\"",
                                 "cue thankyou.wav started from " + sounds + "thankyou.wav, waiting for its end"}));
    // The closing cue, found in the program folder's sounds/, is waited for.
    QVERIFY2(run.ms > 1000, qPrintable(QString::number(run.ms)));
}

void TestRunnerProcess::anyArgumentIsOneUsageLineAndNothingElse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("--version") << QStringList{"--version"};
    QTest::newRow("-h") << QStringList{"-h"};
    QTest::newRow("a runner's switch") << QStringList{"/A", "/N"};
    // An empty argument is still an argument: the runner must go by their number, not by what they
    // say.
    QTest::newRow("an empty word") << QStringList{""};
}

void TestRunnerProcess::anyArgumentIsOneUsageLineAndNothingElse() {
    QFETCH(QStringList, arguments);
    RunnerFixture f;
    f.installDefrag();
    QProcess process;
    process.setProcessEnvironment(f.env.processEnvironment());
    process.start(Runner, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // This code sets a refused start apart from the 0 of a run that reached its end and the 1 of a
    // broken store.
    QCOMPARE(process.exitCode(), 64);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // One line break in all, and that at the very end, means exactly one complete line.
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.endsWith('\n'), qPrintable(err));
    for (const QString& part : {QString("Tidewick"), QString(TidewickVersion), QString("takes no arguments"),
                                QString("man Tidewick")})
        QVERIFY2(err.contains(part), qPrintable(err));
    // Neither a tool, nor the store, nor the instance lock was touched.
    QCOMPARE(f.toolLog(), QStringList());
    QVERIFY(!QFileInfo::exists(f.env.storePath()));
    QVERIFY(!QFileInfo::exists(f.env.configHome() + "/Tidewick/Tidewick.lock"));
}

void TestRunnerProcess::toolThatCannotStartDoesNotStopTheRun() {
    RunnerFixture f;
    // Takes away the scan tool that the fixture installed, so its command leads to no file.
    QFile::remove(f.env.driveC() + "/WINDOWS/SCANDSKW.EXE");
    f.installDefrag();
    f.set("Computer Voice", "OFF");
    const Run run = f.run();
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(f.toolLog(), (QStringList{"start defrag [/ALL] [/U] [/NOPROMPT]", "end defrag"}));
    QVERIFY2(run.errors.contains("tool could not be started: C:\\WINDOWS\\SCANDSKW.EXE /A /N"), qPrintable(run.errors));
    // A run whose check never ran did not happen: it is not counted.
    QVERIFY2(run.errors.contains("Tidewick: the run was not recorded and is chosen again at the next start: "
                                 "C:\\WINDOWS\\SCANDSKW.EXE /A /N could not be started\n"),
             qPrintable(run.errors));
    // The counter was not set beforehand and must not appear: the defrag did its work, but one
    // tool that did not start is enough to leave the run uncounted.
    QCOMPARE(f.get("TimesRan"), QString("<missing>"));
}

void TestRunnerProcess::recordedOnlyWhenTheToolsDidTheirWork_data() {
    QTest::addColumn<int>("defragExit");
    QTest::addColumn<bool>("recorded");
    QTest::newRow("a step failed") << 2 << true;
    QTest::newRow("not permitted") << 3 << false;
    QTest::newRow("stopped") << 4 << false;
}

void TestRunnerProcess::recordedOnlyWhenTheToolsDidTheirWork() {
    QFETCH(int, defragExit);
    QFETCH(bool, recorded);
    RunnerFixture f;
    // The body exits before the tool can log its end, which is why the log expected below stops at
    // the start line of the defrag.
    f.installDefrag(QString("exit %1").arg(defragExit));
    f.set("Computer Voice", "OFF");
    f.set("Scan And Full Defrag", "True");
    f.set("TimesRan", "6");
    const Run run = f.run();
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(f.toolLog(), (QStringList{"start scan [/A] [/N]", "end scan", "start defrag [/ALL] [/DETAILED] [/NOPROMPT]"}));
    QCOMPARE(f.get("Scan And Full Defrag"), recorded ? QString("False") : QString("True"));
    QCOMPARE(f.get("TimesRan"), recorded ? QString("0") : QString("6"));
    // The flag and the count of 6 both stay when the run is not recorded, and the reason is
    // reported once, not once for each setting.
    QCOMPARE(run.errors.count("the run was not recorded"), recorded ? 0 : 1);
}

void TestRunnerProcess::settingsWrittenOnlyAfterTheLastTool() {
    RunnerFixture f;
    const QString seen = f.env.home() + "/seen.log";
    // The defrag tool itself reads the store while the runner waits for it. The first command
    // starts the file anew and the second adds to it, so it holds the flag and then the counter as
    // they were in the middle of the run.
    f.installDefrag(QString("'%1' '%2' get 'Scan And Full Defrag' > '%3'; '%1' '%2' get TimesRan >> '%3'")
                        .arg(StoreTool, f.env.storePath(), seen));
    f.set("Computer Voice", "OFF");
    f.set("Scan And Full Defrag", "True");
    f.set("TimesRan", "7");
    QCOMPARE(f.run().exitCode, 0);
    // The old values are still there although the scan has already ended. Writing any earlier
    // would lose the chosen run if the last tool were interrupted.
    QCOMPARE(readFile(seen), QByteArray("True\n7\n"));
    QCOMPARE(f.get("Scan And Full Defrag"), QString("False"));
    QCOMPARE(f.get("TimesRan"), QString("0"));
}

// A program can catch SIGTERM and act on it, but not SIGKILL. The store must come out unchanged
// both ways, so the result cannot rest on a handler.
void TestRunnerProcess::interruptedRunWritesNothing_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void TestRunnerProcess::interruptedRunWritesNothing() {
    QFETCH(int, signal);
    RunnerFixture f;
    const QString pidFile = f.env.home() + "/tool.pid";
    // The tool writes down its own process number and then stays busy, so the signal reaches the
    // runner while it is waiting.
    f.installDefrag(QString("echo $$ > '%1'; sleep 30").arg(pidFile));
    f.set("Computer Voice", "OFF");
    f.set("Consolidate Only", "True");
    f.set("TimesRan", "3");

    QProcess runner;
    f.start(runner, f.env.processEnvironment());
    // Waits for content, not just for the file: the shell creates it before echo has written the
    // number.
    QVERIFY(waitFor([&] { return !readFile(pidFile).trimmed().isEmpty(); }));
    ::kill(pid_t(runner.processId()), signal);
    // The tool is a process of its own and can outlive the runner, so it is ended by its own
    // number afterwards instead of sleeping on.
    QVERIFY(runner.waitForFinished(10000));
    ::kill(pid_t(readFile(pidFile).trimmed().toInt()), SIGKILL);
    QCOMPARE(f.get("Consolidate Only"), QString("True"));
    QCOMPARE(f.get("TimesRan"), QString("3"));

    // The next start chooses the same run again.
    f.installDefrag();
    // Removes the log of the interrupted run, so that the comparison below sees the second start
    // alone.
    QFile::remove(f.log);
    QCOMPARE(f.run().exitCode, 0);
    QCOMPARE(f.toolLog(), (QStringList{"start defrag [/ALL] [/Q] [/DETAILED] [/NOPROMPT]", "end defrag"}));
    QCOMPARE(f.get("Consolidate Only"), QString("False"));
}

void TestRunnerProcess::secondStartEndsAtOnce() {
    RunnerFixture f;
    const QString release = f.env.home() + "/release";
    // Holds the first run inside its last tool until the release file appears. The second start
    // thus meets a running instance without depending on timing.
    f.installDefrag(QString("while [ ! -e '%1' ]; do sleep 0.05; done").arg(release));
    f.set("Computer Voice", "OFF");
    f.set("TimesRan", "10");

    QProcess first;
    f.start(first, f.env.processEnvironment());
    // Once the defrag has started, the first runner is past its instance check and its scan, and
    // it cannot go on before the release.
    QVERIFY(waitFor([&] { return f.toolLog().contains("start defrag [/ALL] [/U] [/NOPROMPT]"); }));
    const QByteArray storeBefore = readFile(f.env.storePath());

    const Run second = f.run();
    QCOMPARE(second.exitCode, 0);
    // The first run is still held at this point, so a quick end shows that the second start did
    // not wait for it.
    QVERIFY2(second.ms < 3000, qPrintable(QString::number(second.ms)));
    QCOMPARE(second.errors.count("Tidewick: "), 0);
    QCOMPARE(f.toolLog().filter("start").size(), 2);  // the first run's scan and defrag only
    // Compares the store byte by byte, which would also show a write of the same values.
    QCOMPARE(readFile(f.env.storePath()), storeBefore);

    writeFile(release, "");
    QVERIFY(first.waitForFinished(10000));
    // Of the two starts only the first is counted: 10 + 1 = 11.
    QCOMPARE(f.get("TimesRan"), QString("11"));
}

void TestRunnerProcess::secondStartSeesTheLockWhateverTheRuntimeFolder_data() {
    // Started at login (with XDG_RUNTIME_DIR) and by cron or at (without).
    QTest::addColumn<bool>("firstHasRuntimeDir");
    QTest::newRow("first with the runtime folder, second without") << true;
    QTest::newRow("first without the runtime folder, second with") << false;
}

// Both starts must look for the same lock although their environments differ. The lock therefore
// lies in the configuration folder; under XDG_RUNTIME_DIR a start from cron would miss an instance
// started at login.
void TestRunnerProcess::secondStartSeesTheLockWhateverTheRuntimeFolder() {
    QFETCH(bool, firstHasRuntimeDir);
    RunnerFixture f;
    const QString release = f.env.home() + "/release";
    f.installDefrag(QString("while [ ! -e '%1' ]; do sleep 0.05; done").arg(release));
    f.set("Computer Voice", "OFF");
    f.set("TimesRan", "10");
    QProcessEnvironment withRuntimeDir = f.env.processEnvironment();
    QProcessEnvironment withoutRuntimeDir = withRuntimeDir;
    withoutRuntimeDir.remove("XDG_RUNTIME_DIR");

    QProcess first;
    f.start(first, firstHasRuntimeDir ? withRuntimeDir : withoutRuntimeDir);
    QVERIFY(waitFor([&] { return f.toolLog().contains("start defrag [/ALL] [/U] [/NOPROMPT]"); }));
    // Checks the place of the lock directly, before the second start puts it to use.
    QVERIFY(lockHeld(f.env.configHome() + "/Tidewick/Tidewick.lock"));

    const Run second = f.run(firstHasRuntimeDir ? withoutRuntimeDir : withRuntimeDir);
    QCOMPARE(second.exitCode, 0);
    QVERIFY2(second.ms < 3000, qPrintable(QString::number(second.ms)));
    QCOMPARE(second.errors.count("Tidewick: "), 0);
    QCOMPARE(f.toolLog().filter("start").size(), 2);

    writeFile(release, "");
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(f.get("TimesRan"), QString("11"));
}

void TestRunnerProcess::closedStandardErrorDoesNotStopTheRun_data() {
    QTest::addColumn<bool>("closedAtTheStart");
    QTest::newRow("a pipe whose reader has gone (Tidewick 2>&1 | head -c1)") << false;
    QTest::newRow("closed at the start (Tidewick 2>&-)") << true;
}

// Log lines that cannot be written must not end the run. A write to a pipe without a reader raises
// SIGPIPE, which by default kills the process, and a closed descriptor 2 can be given to the next
// file that is opened.
void TestRunnerProcess::closedStandardErrorDoesNotStopTheRun() {
    QFETCH(bool, closedAtTheStart);
    RunnerFixture f;
    // The scan tool tells which signals it was started with ignored.
    f.env.installTool("WINDOWS/SCANDSKW.EXE",
                      f.logging("scan", QString("grep SigIgn /proc/$$/status >> '%1'").arg(f.log)));
    f.installDefrag();
    f.set("Computer Voice", "ON");  // cues log their steps too
    f.set("TimesRan", "19");        // and so does the reminder
    int pipeEnds[2];
    QVERIFY(::pipe(pipeEnds) == 0);
    ::close(pipeEnds[0]);
    const int writeEnd = pipeEnds[1];
    QProcess runner;
    // Runs in the child after the fork and before the runner's program is loaded, so it may use
    // only simple system calls such as close and dup2. With descriptor 2 closed, the first file
    // the runner opens could take that number and receive its log lines.
    runner.setChildProcessModifier([writeEnd, closedAtTheStart] {
        if (closedAtTheStart)
            ::close(2);
        else
            ::dup2(writeEnd, 2);
    });
    f.start(runner, f.env.processEnvironment());
    QVERIFY(runner.waitForFinished(30000));
    ::close(writeEnd);
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runner.exitCode(), 0);
    // No log line went into the lock file in standard error's place.
    QCOMPARE(QFileInfo(f.env.configHome() + "/Tidewick/Tidewick.lock").size(), 0);
    const QStringList log = f.toolLog();
    // Both tools started and both reached their end, so losing the log cut nothing short.
    QCOMPARE(log.filter("start").size(), 2);
    QCOMPARE(log.filter("end").size(), 2);
    // Nobody answered the reminder, so 19 + 1 = 20 is stored and not 0.
    QCOMPARE(f.get("TimesRan"), QString("20"));
    // SIGPIPE (signal 13, bit 0x1000) reaches the tools as it was.
    const QStringList ignored = log.filter("SigIgn");
    QCOMPARE(ignored.size(), 1);
    // The text after the colon is a hexadecimal mask in which signal n is bit n - 1, hence 1 << 12
    // for signal 13. Ignored signals stay ignored in a newly started program, so a runner that
    // ignores SIGPIPE for itself has to undo that for its tools.
    QVERIFY2(!(ignored.first().section(':', 1).trimmed().toULongLong(nullptr, 16) & 0x1000), qPrintable(ignored.first()));
}

void TestRunnerProcess::restartRequest_data() {
    QTest::addColumn<QString>("reboot");
    QTest::addColumn<int>("calls");
    QTest::newRow("True") << "True" << 1;
    QTest::newRow("true") << "true" << 0;
    QTest::newRow("False") << "False" << 0;
    QTest::newRow("missing") << "" << 0;
}

// Follows the setting all the way to the D-Bus call. A mock in logind's place counts the requests,
// so nothing is restarted.
void TestRunnerProcess::restartRequest() {
    QFETCH(QString, reboot);
    QFETCH(int, calls);
    MockLogind logind;
    QVERIFY(logind.ready());
    RunnerFixture f;
    f.installDefrag();
    f.set("Computer Voice", "OFF");
    // The row with the empty text leaves the key out of the store instead of storing an empty
    // value.
    if (!reboot.isEmpty()) f.set("Reboot", reboot);
    QProcessEnvironment environment = f.env.processEnvironment();
    // Points the runner at the mock's bus, so that the request does not go to the machine's own
    // logind.
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
    const Run run = f.run(environment);
    QCOMPARE(run.exitCode, 0);
    // The word after Reboot is the call's one argument, with which logind is told not to ask the
    // user for authorization interactively.
    QCOMPARE(logind.rebootCalls(), calls ? QStringList{"Reboot False"} : QStringList{});
    QCOMPARE(run.errors.contains("restart requested"), calls == 1);
}

// The rows cover displays that are missing or cannot be reached, and platforms asked for by name.
// In each of them a toolkit started without care would end the whole process.
void TestRunnerProcess::reminderWithoutAnyDisplay_data() {
    QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM as the user set it, "" for unset
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::newRow("no display at all") << "" << "" << "";
    QTest::newRow("a display that cannot be reached") << "" << ":97" << "";
    QTest::newRow("a Wayland display that cannot be reached") << "" << "" << "wayland-97";
    QTest::newRow("xcb asked, its display cannot be reached") << "xcb" << ":97" << "";
    QTest::newRow("xcb asked, no display at all") << "xcb" << "" << "";
    QTest::newRow("wayland asked, no display at all") << "wayland" << "" << "";
    QTest::newRow("a platform that does not exist") << "nosuchplatform" << "" << "";
}

// However the toolkit fails to start, the run has to go on as if the reminder had been shown to
// nobody. The scan tool prints <unset> only when QT_QPA_PLATFORM is absent, so a value that the
// runner sets for itself and passes on would be seen, even an empty one.
void TestRunnerProcess::reminderWithoutAnyDisplay() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    RunnerFixture f;
    // The scan tool tells what it got of the display settings.
    f.env.installTool("WINDOWS/SCANDSKW.EXE",
                      f.logging("scan", QString("echo \"platform ${QT_QPA_PLATFORM-<unset>}\" >> '%1'").arg(f.log)));
    f.installDefrag();
    f.set("Computer Voice", "OFF");
    f.set("TimesRan", "19");
    QProcessEnvironment environment = f.env.processEnvironment();
    // Clears the three variables first, so that a row's empty field means unset and not whatever
    // the environment already held.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
    if (!platform.isEmpty()) environment.insert("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty()) environment.insert("DISPLAY", display);
    if (!waylandDisplay.isEmpty()) environment.insert("WAYLAND_DISPLAY", waylandDisplay);
    const Run run = f.run(environment);
    QCOMPARE(run.exitCode, 0);
    // The tools get the environment that the runner was started with.
    QCOMPARE(f.toolLog().mid(0, 2),
             (QStringList{"start scan [/A] [/N]", "platform " + (platform.isEmpty() ? "<unset>" : platform)}));
    // Two lines for each tool, and the platform line that the scan adds between its own.
    QCOMPARE(f.toolLog().size(), 5);
    // The box went to standard error where nobody could see it: no answer,
    // so no follow-up, and the count stays reached for the next start.
    QVERIFY2(run.errors.contains("Tidewick: This program has been defraging FILES ONLY for the last 20 times"),
             qPrintable(run.errors));
    QVERIFY(!run.errors.contains("Tidewick will not remind you again"));
    QCOMPARE(f.get("TimesRan"), QString("20"));
}

void TestRunnerProcess::toolkitOptionsStartNothing() {
    // Qt's own options are arguments like any other: also when the reminder
    // is due, the toolkit never starts, so the platform that does not exist is
    // never tried, and no tool runs.
    RunnerFixture f;
    f.installDefrag();
    f.set("Computer Voice", "OFF");
    f.set("TimesRan", "19");
    QProcess runner;
    runner.setProcessEnvironment(f.env.processEnvironment());
    // If the toolkit did read these, Qt would name the unknown platform in its error, which the
    // check for "nosuchplatform" would catch.
    runner.start(Runner, {"-platform", "nosuchplatform", "-reverse", "/DETAILS"});
    QVERIFY(runner.waitForFinished(30000));
    const QString errors = QString::fromUtf8(runner.readAllStandardError());
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runner.exitCode(), 64);
    QVERIFY2(!errors.contains("nosuchplatform"), qPrintable(errors));
    QVERIFY2(!errors.contains("This program has been defraging FILES ONLY"), qPrintable(errors));
    QCOMPARE(f.toolLog(), QStringList());
    QCOMPARE(f.get("TimesRan"), QString("19"));
}

void TestRunnerProcess::brokenStoreStopsBeforeAnyTool() {
    RunnerFixture f;
    f.installDefrag();
    // Makes 22 * 100 = 2200 bytes, longer than the 100-byte header of an SQLite file, so the store
    // is refused for its content and not for being too short.
    const QByteArray garbage = QByteArray("definitely not SQLite ").repeated(100);
    QVERIFY(writeFile(f.env.storePath(), garbage));
    const Run run = f.run();
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(f.env.storePath()), qPrintable(run.errors));
    QVERIFY(f.toolLog().isEmpty());
    // The damaged file must be left exactly as it was, neither replaced by a new store nor
    // emptied, so that its owner can still look into it.
    QCOMPARE(readFile(f.env.storePath()), garbage);
}

void TestRunnerProcess::silentRunIsQuick() {
    RunnerFixture f;
    f.installDefrag();
    f.set("Computer Voice", "OFF");
    f.run();  // the first start makes the store; time the next
    const Run run = f.run();
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.ms < 500, qPrintable(QString::number(run.ms)));
    // Both starts were counted, so the quick one was a complete run and not one that ended early.
    QCOMPARE(f.get("TimesRan"), QString("2"));
}

void TestRunnerProcess::voicedPauseCostsNoCpu() {
    // A voiced scan-and-consolidate run pauses a second after the scan. The
    // runner, its module and its two instant tools together use a small
    // part of that second's CPU time.
    RunnerFixture f;
    f.installDefrag();
    f.set("Scan and Consolidate Only", "True");
    // RUSAGE_CHILDREN covers children that have ended and been waited for, together with the
    // descendants they waited for, and adds up over the life of the test process. Hence the
    // difference of two readings. Seconds times 1000 and microseconds divided by 1000 give
    // milliseconds.
    const auto childrenCpuMs = [] {
        rusage usage {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    };
    const double before = childrenCpuMs();
    const Run run = f.run();
    const double cpu = childrenCpuMs() - before;
    QCOMPARE(run.exitCode, 0);
    // Shows that the pause really took place; without it the low CPU time would prove nothing.
    QVERIFY2(run.ms > 1000, qPrintable(QString::number(run.ms)));
    QVERIFY2(cpu < 400, qPrintable(QString("%1 ms of CPU time in %2 ms").arg(cpu).arg(run.ms)));
}

void TestRunnerProcess::toolkitLoadedOnlyForCuesAndBoxes_data() {
    QTest::addColumn<QString>("voice");
    QTest::addColumn<QString>("timesRan");
    QTest::addColumn<bool>("loaded");
    // The normal run with the voice off needs neither sound nor a box. Either of the two, as the
    // next rows show, is enough to bring the toolkit in.
    QTest::newRow("silent run") << "OFF" << "3" << false;
    QTest::newRow("voiced run") << "ON" << "3" << true;
    QTest::newRow("silent run with the reminder") << "OFF" << "19" << true;
}

void TestRunnerProcess::toolkitLoadedOnlyForCuesAndBoxes() {
    QFETCH(QString, voice);
    QFETCH(QString, timesRan);
    QFETCH(bool, loaded);
    RunnerFixture f;
    f.installDefrag();
    f.set("Computer Voice", voice);
    f.set("TimesRan", timesRan);
    QProcessEnvironment environment = f.env.processEnvironment();
    environment.insert("LD_DEBUG", "files");  // the dynamic loader names every library it loads
    const Run run = f.run(environment);
    QCOMPARE(run.exitCode, 0);
    // The loader writes its report to standard error, so the library names end up in run.errors.
    // The module, Qt's widgets and SDL must appear together or not at all, which keeps the silent
    // run quick.
    QCOMPARE(run.errors.contains("tidewick-desktop.so"), loaded);
    QCOMPARE(run.errors.contains("libQt6Widgets.so"), loaded);
    QCOMPARE(run.errors.contains("libSDL2"), loaded);
}

void TestRunnerProcess::runsWithoutItsGuiModule() {
    // A program folder whose module is missing: the run goes on, without
    // sound, and its boxes take their default answers on standard error.
    RunnerFixture f;
    f.installDefrag();
    f.set("TimesRan", "19");
    QTemporaryDir folder;
    // A copy in a folder of its own looks for its parts beside itself, so the module is missing
    // there while the build's folder stays untouched.
    QVERIFY(QFile::copy(Runner, folder.path() + "/Tidewick"));
    QVERIFY(QFile::setPermissions(folder.path() + "/Tidewick", QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkpath(folder.path() + "/sounds"));
    // The closing cue's file is present, so its silence comes from the missing module and not from
    // a missing sound.
    QVERIFY(QFile::copy(TIDEWICK_BIN_DIR "/sounds/thankyou.wav", folder.path() + "/sounds/thankyou.wav"));
    QProcess process;
    process.setProcessEnvironment(f.env.processEnvironment());
    process.start(folder.path() + "/Tidewick", {});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    // The voiced run asks for several cues and a box, but the missing module is reported only
    // once.
    QCOMPARE(errors.count("no sound and no message boxes"), 1);
    QVERIFY2(errors.contains("Tidewick: This program has been defraging FILES ONLY"), qPrintable(errors));
    // Start and end of both tools: the missing module stops neither.
    QCOMPARE(f.toolLog().size(), 4);
    QCOMPARE(f.get("TimesRan"), QString("20"));  // nobody saw the reminder: no answer
}

// The test process needs no display itself. The .moc file is included below because a class with
// Q_OBJECT that is defined in a .cpp file needs its generated code in that same file.
QTEST_GUILESS_MAIN(TestRunnerProcess)
#include "test_runner_process.moc"
