// The runner under inflicted faults: killed at random moments of a run, bad
// values in every key, broken cues, no sound device, racing starts.
#include "SettingsStore.h"
#include "Soak.h"
#include "TempEnvironment.h"
#include "TestHelpers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts the real runner against a store and two scripted tools in a temporary environment,
// disturbs it, then judges it by exit code, stored settings and the order of lines in the tool
// log. Each test builds its own RunnerSetup, saves the keys it needs, runs the program and reads
// the store and the log back. The settings must be saved before the start, because the flags found
// there choose the arguments the tools get. The kill test also depends on initTestCase having made
// this process the adopter of orphaned tools.
const QString Runner = TIDEWICK_BIN_DIR "/Tidewick";

// The order in which a run writes its results: the counter first, then the four flags. The kill
// test uses the positions, so index 0 is treated as the counter and everything after it as a flag.
const QStringList WriteOrder{"TimesRan", "Scan and Consolidate Only", "Consolidate Only", "Scan And Full Defrag",
                             "No Scan and Full Defrag"};

// One isolated world for the runner. env has to be declared before log, since the initializer of
// log already asks env for its home folder.
struct RunnerSetup {
    TempEnvironment env;
    QString log = env.home() + "/tools.log";

    // scanBody runs before the scan writes its log line, so a body that waits also delays the
    // line. Each line holds the tool's name and its arguments, which is how the tests tell the
    // kinds of run apart.
    explicit RunnerSetup(const QString& scanBody = QString()) {
        env.installTool("WINDOWS/SCANDSKW.EXE", scanBody + "\necho scan \"$@\" >> '" + log + "'");
        env.installTool("WINDOWS/DEFRAG.EXE", "echo defrag \"$@\" >> '" + log + "'");
    }
    void set(const QString& key, const QString& value) const {
        SettingsStore(env.storePath()).Settings_Save("Tidewick", "Properties", key, value);
    }
    // The fallback "<missing>" equals no value the tests expect, so an absent key fails a
    // comparison instead of passing as an empty one.
    QString get(const QString& key) const {
        return SettingsStore(env.storePath()).Settings_Get("Tidewick", "Properties", key, "<missing>");
    }
    QStringList toolLog() const { return QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts); }
};

struct Finished {
    int exitCode;
    QString errors;
    qint64 ms;
};

// A runner that died from a signal is reported as -99, which no normal exit status (0 to 255) can
// equal. The time covers the whole life of the process, including its start.
Finished runRunner(const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(Runner, {});
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -99,
            QString::fromUtf8(process.readAllStandardError()), clock.elapsed()};
}

}  // namespace

class TestRunsUnderFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedAtRandomMomentsOfARun();
    void badValues_data();
    void badValues();
    void brokenCuesAndNoSoundDevice_data();
    void brokenCuesAndNoSoundDevice();
    void crashedRunLeavesNoLock();
    void racingStartsGiveOneRun();
    void leavesNoTemporaryFiles();
};

void TestRunsUnderFaults::initTestCase() {
    // A killed run's tools become this process's children, so that the test
    // can end them and know when they are gone.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
}

void TestRunsUnderFaults::killedAtRandomMomentsOfARun() {
    const int kills = 60 * soakFactor();
    // The fixed seed gives the same series of draws each time; the real moments still vary with
    // the measured run time.
    QRandomGenerator random(1218);
    int beforeWrites = 0, duringWrites = 0, afterWrites = 0;
    // All four flags are set so that every one of the five writes changes a value and can be seen
    // in the store. With these flags a finished counter write gives 0, not 6.
    auto prepare = [](RunnerSetup& setup) {
        setup.set("Computer Voice", "OFF");
        setup.set("TimesRan", "5");
        for (int key = 1; key < WriteOrder.size(); ++key) setup.set(WriteOrder[key], "True");
    };
    // How long a whole run takes here: the kills fall across it, half of
    // them late, where the writes are.
    qint64 runMs = 0;
    {
        // This run is not killed and uses up its own setup, so the rounds below start from fresh
        // stores. The minimum of 5 ms keeps the range of the random draw from being empty.
        RunnerSetup setup;
        prepare(setup);
        runMs = qMax<qint64>(runRunner(setup.env.processEnvironment()).ms, 5);
    }
    for (int round = 0; round < kills; ++round) {
        RunnerSetup setup;
        prepare(setup);
        const QByteArray storeBefore = readFile(setup.env.storePath());

        QProcess runner;
        runner.setProcessEnvironment(setup.env.processEnvironment());
        // The group gets the runner's own process id as its number, which lets the negative id
        // below reach the tools after the runner itself is gone.
        runner.setChildProcessModifier([] { ::setpgid(0, 0); });  // its tools join its group
        runner.start(Runner, {});
        QVERIFY(runner.waitForStarted());
        // The delay is in microseconds, so runMs * 1000 is one whole run. With runMs at 200, even
        // rounds are killed between 0 and 220 ms and odd rounds between 120 and 220 ms; the part
        // beyond 200 ms lets some runs finish first.
        const qint64 earliest = round % 2 ? runMs * 600 : 0;
        QThread::usleep(unsigned(random.bounded(earliest, runMs * 1100)));
        const pid_t group = pid_t(runner.processId());
        ::kill(group, SIGKILL);
        // QProcess must collect the runner before the waitpid loop below, which would otherwise
        // take its exit status away.
        QVERIFY(runner.waitForFinished(10000));
        // A tool it had started would go on writing the tool log into the
        // next start's: it ends with the run, as at the end of a session.
        ::kill(-group, SIGKILL);
        // Collects the adopted tools one by one and goes on after an interrupted wait. It stops
        // when no child of this group is left, so nothing can write to the log any more.
        while (::waitpid(-group, nullptr, 0) > 0 || errno == EINTR) {
        }

        // Each completed write stands, in the order they are made: what was
        // written is a beginning of that order, the rest is as it was.
        int written = 0;
        // Counts the finished writes from the front. If the kill came after two of them, the
        // counter is 0, the first flag is False and written is 2; the loop below then demands True
        // for the other three.
        while (written < WriteOrder.size() &&
               setup.get(WriteOrder[written]) == (written == 0 ? "0" : "False"))
            ++written;
        for (int later = written; later < WriteOrder.size(); ++later)
            QCOMPARE(setup.get(WriteOrder[later]), QString(later == 0 ? "5" : "True"));
        if (written == 0) {
            ++beforeWrites;
            // With no write finished, the store file must not have grown or shrunk; only its size
            // is compared.
            QCOMPARE(readFile(setup.env.storePath()).size(), storeBefore.size());
        } else {
            ++(written < WriteOrder.size() ? duringWrites : afterWrites);
        }

        // The next start chooses by the flags that are still set, and finishes.
        QFile::remove(setup.log);
        // Both flags are read before the next start, because that run clears them.
        const bool fullScanStill = setup.get("Scan And Full Defrag") == "True";
        const bool fullDefragStill = setup.get("No Scan and Full Defrag") == "True";
        const Finished next = runRunner(setup.env.processEnvironment());
        QCOMPARE(next.exitCode, 0);
        const QStringList tools = setup.toolLog();
        // The full scan flag wins over the others. With up to three writes done it is still set;
        // with four done only the last flag is left, which gives a defrag without a scan; with all
        // five done a normal run follows.
        if (fullScanStill)
            QCOMPARE(tools, (QStringList{"scan /A /N", "defrag /ALL /DETAILED /NOPROMPT"}));
        else if (fullDefragStill)
            QCOMPARE(tools, QStringList{"defrag /ALL /DETAILED /NOPROMPT"});
        else
            QCOMPARE(tools, (QStringList{"scan /A /N", "defrag /ALL /U /NOPROMPT"}));
        for (int key = 1; key < WriteOrder.size(); ++key) QCOMPARE(setup.get(WriteOrder[key]), QString("False"));
    }
    qInfo("%d runs killed with SIGKILL: %d before their writes, %d during, %d after; every next start as specified",
          kills, beforeWrites, duringWrites, afterWrites);
}

// timesRanAfter tells how the counter was understood: text that is no usable whole number counts
// as 0 and gives 1, while "-3" gives -2 and " 7 " gives 8. Rows for other keys leave the counter
// unset, so it becomes 1.
void TestRunsUnderFaults::badValues_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("timesRanAfter");
    const QString megabyte(1 << 20, 'T');
    QTest::newRow("counter of a megabyte") << "TimesRan" << QString(1 << 20, '9') << "1";
    QTest::newRow("counter of 30 digits") << "TimesRan" << "123456789012345678901234567890" << "1";
    QTest::newRow("negative counter") << "TimesRan" << "-3" << "-2";
    QTest::newRow("counter in blanks") << "TimesRan" << " 7 " << "8";
    QTest::newRow("counter not ASCII") << "TimesRan" << QString::fromUtf8("７") << "1";
    QTest::newRow("fraction") << "TimesRan" << "7.5" << "1";
    for (const char* flag : {"Scan and Consolidate Only", "Consolidate Only", "Scan And Full Defrag",
                             "No Scan and Full Defrag", "Reboot"}) {
        // The value begins with the exact word, so a comparison of the beginning alone would
        // wrongly accept it.
        QTest::addRow("%s: a megabyte", flag) << flag << "True" + megabyte << "1";
        QTest::addRow("%s: blanks around", flag) << flag << " True " << "1";
        QTest::addRow("%s: letter case", flag) << flag << "TRUE" << "1";
        QTest::addRow("%s: not ASCII", flag) << flag << QString::fromUtf8("Trüe ✓") << "1";
    }
    QTest::newRow("voice: a megabyte") << "Computer Voice" << "OFF" + megabyte << "1";
    QTest::newRow("voice: blanks") << "Computer Voice" << "OFF " << "1";
    QTest::newRow("voice: not ASCII") << "Computer Voice" << QString::fromUtf8("ОFF") << "1";
}

void TestRunsUnderFaults::badValues() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, timesRanAfter);
    RunnerSetup setup;
    // The voice is silenced except in the rows that test its own key. There a value that is not
    // exactly "OFF" must leave the voice on, which the startscan cue in the error output shows.
    if (key != "Computer Voice") setup.set("Computer Voice", "OFF");
    setup.set(key, value);
    const Finished run = runRunner(setup.env.processEnvironment());
    QCOMPARE(run.exitCode, 0);
    // None of these is exactly "True" or "OFF": the normal run, no restart.
    QCOMPARE(setup.toolLog(), (QStringList{"scan /A /N", "defrag /ALL /U /NOPROMPT"}));
    QCOMPARE(setup.get("TimesRan"), timesRanAfter);
    QVERIFY(!run.errors.contains("restart"));
    QCOMPARE(run.errors.contains("cue startscan.wav"), key == "Computer Voice");
    if (key != "TimesRan") QCOMPARE(setup.get(key), value);  // the normal run writes the counter alone
}

void TestRunsUnderFaults::brokenCuesAndNoSoundDevice_data() {
    QTest::addColumn<bool>("brokenFiles");
    QTest::addColumn<QString>("driver");
    QTest::newRow("broken cue files") << true << "dummy";
    QTest::newRow("no sound device") << false << "no-such-driver";
}

void TestRunsUnderFaults::brokenCuesAndNoSoundDevice() {
    QFETCH(bool, brokenFiles);
    QFETCH(QString, driver);
    RunnerSetup setup;
    // The voice is left on, so the run does try its cues. This flag also changes the defrag
    // arguments to /Q /DETAILS, which shows that the chosen kind of run survives the sound
    // trouble.
    setup.set("Scan and Consolidate Only", "True");
    if (brokenFiles) {
        const QString sounds = setup.env.dataHome() + "/Tidewick/sounds/";
        QVERIFY(writeFile(sounds + "startscan.wav", makeWav(600, 8000)));  // ten minutes, not waited for
        QVERIFY(writeFile(sounds + "scandone.wav", ""));
        // Thirty bytes end inside the header of a WAV file, before any sound data.
        QVERIFY(writeFile(sounds + "consol.wav", makeWav(2).left(30)));
        QVERIFY(writeFile(sounds + "thankyou.wav", QByteArray("not a sound").repeated(500)));
    }
    QProcessEnvironment env = setup.env.processEnvironment();
    env.insert("SDL_AUDIODRIVER", driver);
    const Finished run = runRunner(env);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(setup.toolLog(), (QStringList{"scan /A /N", "defrag /ALL /Q /DETAILS /NOPROMPT"}));
    // Only the one 1-second pause of this run remains: no cue delays the run.
    QVERIFY2(run.ms < 4000, qPrintable(QString::number(run.ms)));
    QCOMPARE(setup.get("Scan and Consolidate Only"), QString("False"));
}

void TestRunsUnderFaults::crashedRunLeavesNoLock() {
    RunnerSetup setup;
    // Unlike the default script, this one logs before it sleeps, so the line in the log proves
    // that the scan is under way when the runner is killed.
    setup.env.installTool("WINDOWS/SCANDSKW.EXE", "echo scan >> '" + setup.log + "'; sleep 20");
    setup.set("Computer Voice", "OFF");
    QProcess crashed;
    crashed.setProcessEnvironment(setup.env.processEnvironment());
    crashed.start(Runner, {});
    QTRY_VERIFY_WITH_TIMEOUT(setup.toolLog().contains("scan"), 10000);
    ::kill(pid_t(crashed.processId()), SIGKILL);
    QVERIFY(crashed.waitForFinished(10000));

    // The crashed run's tool still runs, yet holds no lock: the next start runs.
    setup.env.installTool("WINDOWS/SCANDSKW.EXE", "echo scan-again >> '" + setup.log + "'");
    const Finished next = runRunner(setup.env.processEnvironment());
    QCOMPARE(next.exitCode, 0);
    QVERIFY(setup.toolLog().contains("scan-again"));
    // The killed run never reached its counter write, so only the second run is counted.
    QCOMPARE(setup.get("TimesRan"), QString("1"));
    // Ends the first scan script, which may still be asleep; it is found by the path of this
    // setup's drive folder in its command line.
    QProcess::execute("pkill", {"-KILL", "-f", setup.env.driveC() + "/WINDOWS/SCANDSKW.EXE"});
}

void TestRunsUnderFaults::racingStartsGiveOneRun() {
    // The process id keeps test programs running side by side from releasing each other's scans.
    const QString release = QDir::tempPath() + QString("/tidewick-release-%1").arg(QCoreApplication::applicationPid());
    RunnerSetup setup(QString("while [ ! -e '%1' ]; do sleep 0.05; done").arg(release));
    setup.set("Computer Voice", "OFF");
    constexpr int Starts = 8;
    std::vector<std::unique_ptr<QProcess>> runners;
    for (int i = 0; i < Starts; ++i) {
        runners.push_back(std::make_unique<QProcess>());
        runners.back()->setProcessEnvironment(setup.env.processEnvironment());
        runners.back()->start(Runner, {});
    }
    // All but one end at once; the one left waits in its scan.
    QTRY_COMPARE_WITH_TIMEOUT(std::count_if(runners.begin(), runners.end(),
                                            [](const auto& r) { return r->state() == QProcess::NotRunning; }),
                              std::ptrdiff_t(Starts - 1), 10000);
    // The file's existence alone ends the waiting loop of the scan; its content does not matter.
    writeFile(release, "");
    for (auto& runner : runners) {
        if (runner->state() != QProcess::NotRunning) QVERIFY(runner->waitForFinished(10000));
        // The starts that gave way must also exit with 0: finding another run active is no error.
        QCOMPARE(runner->exitCode(), 0);
    }
    QFile::remove(release);
    // One scan and one defrag in the log, with a counter of 1, show that the other seven starts
    // neither ran a tool nor counted.
    QCOMPARE(setup.toolLog(), (QStringList{"scan /A /N", "defrag /ALL /U /NOPROMPT"}));
    QCOMPARE(setup.get("TimesRan"), QString("1"));
}

void TestRunsUnderFaults::leavesNoTemporaryFiles() {
    RunnerSetup setup;
    setup.set("Computer Voice", "OFF");
    QTemporaryDir shared;
    QProcessEnvironment env = setup.env.processEnvironment();
    // Programs that follow TMPDIR now put their temporary files in an otherwise empty folder,
    // where anything left behind, hidden or not, shows up.
    env.insert("TMPDIR", shared.path());
    for (int run = 0; run < 3; ++run) QCOMPARE(runRunner(env).exitCode, 0);
    QCOMPARE(QDir(shared.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    QStringList inStoreFolder = QDir(setup.env.configHome() + "/Tidewick").entryList(QDir::Files | QDir::Hidden);
    // Only the store, SQLite's companions and the instance lock.
    for (const QString& name : inStoreFolder)
        QVERIFY2(name.startsWith("settings.sqlite3") || name == "Tidewick.lock", qPrintable(name));
    QVERIFY(inStoreFolder.contains("Tidewick.lock"));
    // Neither group nor others may enter the store's folder.
    QCOMPARE(QFileInfo(setup.env.configHome() + "/Tidewick").permissions() & 0x0077, QFileDevice::Permissions{});
}

QTEST_GUILESS_MAIN(TestRunsUnderFaults)
#include "test_runs_under_faults.moc"
