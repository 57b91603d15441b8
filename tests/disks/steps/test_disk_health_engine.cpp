// The engine reading a disk's own health, end to end on a loop filesystem of
// the test's own, with smartctl replaced inside a private mount namespace
// (unshare -m and a bind mount over /usr/sbin/smartctl) by a script that
// gives a fixture's answer and logs how it was asked: nothing of this
// machine changes. A failing disk gives exit 1, its line, one finding, a kept
// record and the optimiser's hold; a healthy one none of these; the self-test
// is asked once in selftest-days, and the long one only when configured.

#include "EngineProcess.h"
#include "FakeSmartctl.h"
#include "LoopDisks.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace {

const QStringList kExt4 = {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
const QStringList kBtrfs = {"mkfs.btrfs", "-q", "-f"};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

class HealthFixture {
public:
    explicit HealthFixture(const QStringList& mkfs = kExt4) : smartctl_(disks_.path("")) {
        device_ = disks_.attach(disks_.makeImage("disk.img", mkfs == kExt4 ? 64 : 160, mkfs));
        if (device_.isEmpty()) return;
        mountPoint_ = disks_.mount(device_, "disk");
        if (!smartctl_.ready()) mountPoint_.clear();
    }

    bool ready() const { return !mountPoint_.isEmpty(); }
    QString device() const { return device_; }
    QString mountPoint() const { return mountPoint_; }
    QString stateDir() const { return disks_.path("state"); }
    QString recordPath() const { return stateDir() + "/disk-" + device_.section('/', -1) + ".health"; }

    QString config(const QStringList& more = {}) const {
        return writeEngineConfig(disks_.path("disks.conf"), stateDir(),
                                 QStringList{"include = " + mountPoint_, "treat-as = " + mountPoint_ + " hdd"} + more);
    }

    // The answer to "-a", and the exit status smartctl gives with it.
    bool answerWith(const QString& fixture, int status = 0) const { return smartctl_.answerWith(fixture, status); }

    // The smartctl calls since the last look.
    QStringList calls() { return smartctl_.calls(); }

    // The engine with the fake smartctl bound over the real one in a mount namespace of its own.
    EngineRun run(const QString& config, const QStringList& arguments) const {
        QProcess process;
        setUpEngine(process, config);
        process.setProgram("unshare");
        process.setArguments(smartctl_.wrapped(enginePath(), arguments));
        process.start();
        EngineRun run;
        if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished(5000);
            run.errors = "the engine did not run or end in time";
            return run;
        }
        if (process.exitStatus() == QProcess::NormalExit) run.exitCode = process.exitCode();
        run.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        run.errors = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QJsonObject statusDisk(const QString& config) const {
        const EngineRun status = runEngine(config, {"status", "--json"}, 20000);
        for (const QJsonValue& row : QJsonDocument::fromJson(status.text().toUtf8()).array())
            if (row.toObject().value("mount").toString() == mountPoint_) {
                const QJsonArray disks = row.toObject().value("disks").toArray();
                return disks.size() == 1 ? disks[0].toObject() : QJsonObject();
            }
        return {};
    }

private:
    LoopDisks disks_;
    FakeSmartctl smartctl_;
    QString device_, mountPoint_;
};

// Several filesystems, each on a loop disk of its own, under one fake smartctl.
class ManyDisksFixture {
public:
    explicit ManyDisksFixture(int count) : smartctl_(disks_.path("")) {
        for (int i = 0; i < count; ++i) {
            const QString name = "disk" + QString::number(i);
            const QString device = disks_.attach(disks_.makeImage(name + ".img", 32, kExt4));
            const QString mountPoint = device.isEmpty() ? QString() : disks_.mount(device, name);
            if (mountPoint.isEmpty()) return;
            devices_.append(device);
            configLines_ += QStringList{"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"};
        }
        ready_ = smartctl_.ready() && smartctl_.answerWith("ata-healthy.json");
    }

    bool ready() const { return ready_; }
    const QStringList& devices() const { return devices_; }
    FakeSmartctl& smartctl() { return smartctl_; }
    QString config() const { return writeEngineConfig(disks_.path("disks.conf"), disks_.path("state"), configLines_); }

    // The engine started with the fake smartctl bound over the real one.
    // `parentSetUp`: Python that the engine's parent runs before the exec, to
    // leave it the signal state of a parent of its own (inside the namespace's
    // shell, which clears the signal mask).
    void start(QProcess& process, const QString& parentSetUp = {}) const {
        setUpEngine(process, config());
        QString program = enginePath();
        QStringList arguments = {"scandskw", "/A", "/N"};
        if (!parentSetUp.isEmpty()) {
            arguments =
                QStringList{"-c", "import os, signal, sys\n" + parentSetUp + "\nos.execv(sys.argv[1], sys.argv[1:])\n",
                            program} +
                arguments;
            program = "/usr/bin/python3";
        }
        process.setProgram("unshare");
        process.setArguments(smartctl_.wrapped(program, arguments));
        process.start();
    }

private:
    LoopDisks disks_;
    FakeSmartctl smartctl_;
    QStringList devices_, configLines_;
    bool ready_ = false;
};

bool processExists(qint64 id) { return QFile::exists("/proc/" + QString::number(id)); }

// The fields of /proc/PID/stat after the command name, numbered as proc(5) numbers them, from 0.
QStringList statFields(qint64 id) {
    const QString text = QString::fromUtf8(readAll("/proc/" + QString::number(id) + "/stat"));
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return {};
    return QStringList{text.left(text.indexOf(' ')), text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1)} +
           text.mid(close + 2).split(' ', Qt::SkipEmptyParts);
}

QString shown(const EngineRun& run) { return run.text() + "\n" + run.errors; }

QStringList healthFindings(const EngineRun& run) { return run.linesStartingWith("@finding health "); }

}  // namespace

class TestDiskHealthEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        REQUIRE_LOOP_DEVICES();
        // The bind mount needs a file to cover: smartmontools is in scripts/install-deps.sh.
        QVERIFY2(FakeSmartctl::realOneInstalled(), "smartctl is not installed here: run scripts/install-deps.sh");
    }

    void failingDiskIsToldKeptAndHoldsTheOptimiser() {
        HealthFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.answerWith("ata-reallocated-pending.json"));
        const QString config = f.config();
        const QString disk = f.device() + " (TW Model 2000)";

        const EngineRun first = f.run(config, {"--progress", "scandskw", "/A", "/N"});
        QVERIFY2(first.exitCode == 1, qPrintable(shown(first)));
        // A failing disk is asked for no self-test, though one was due.
        QCOMPARE(first.linesStartingWith(f.device()),
                 QStringList{disk + ": health problem found (3120 reallocated sectors, 24 pending; back up now; no "
                                    "self-test asked of a failing disk)"});
        const QStringList findings = healthFindings(first);
        QCOMPARE(findings.size(), 1);
        QCOMPARE(findings[0], "@finding health " + f.device() +
                                  " - health model=TW\\040Model\\0402000 serial=TW2000-0001 reallocated=3120 "
                                  "pending=24 change=new since=" +
                                  QDate::currentDate().toString(Qt::ISODate));
        QCOMPARE(f.calls(), QStringList{"--json -a " + f.device()});
        QVERIFY2(first.linesStartingWith(f.mountPoint() + ": error record done").size() == 1, qPrintable(shown(first)));

        // Kept, for the next check, status and the window.
        const QByteArray record = readAll(f.recordPath());
        QVERIFY2(record.contains("health = problem\n") && record.contains("count reallocated = 3120 "),
                 record.constData());
        const QJsonObject status = f.statusDisk(config);
        QCOMPARE(status.value("device").toString(), f.device());
        QCOMPARE(status.value("model").toString(), QString("TW Model 2000"));
        QCOMPARE(status.value("serial").toString(), QString("TW2000-0001"));
        QCOMPARE(status.value("health").toString(), QString("problem"));
        QCOMPARE(status.value("summary").toString(), QString("3120 reallocated sectors, 24 pending; back up now"));
        QCOMPARE(status.value("since").toString(), QDate::currentDate().toString(Qt::ISODate));

        // The optimiser leaves the filesystem on it alone.
        const EngineRun plan = f.run(config, {"defrag", "/ALL", "/U", "--plan"});
        QVERIFY2(plan.exitCode == 0, qPrintable(shown(plan)));
        QCOMPARE(plan.linesStartingWith(f.mountPoint() + ": defragment"),
                 QStringList{f.mountPoint() + ": defragment skipped (the disk " + f.device() +
                             " under it reports a health problem (3120 reallocated sectors, 24 pending; back up now); "
                             "left alone, as moving data on a failing disk wears it further)"});

        // The next check: the same counts are unchanged, warned of without a new notice; no self-test is asked.
        const EngineRun second = f.run(config, {"--progress", "scandskw", "/A", "/N"});
        QVERIFY2(second.exitCode == 1, qPrintable(shown(second)));
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        QCOMPARE(second.linesStartingWith(f.device()),
                 QStringList{disk + ": health problem found (still 3120 reallocated sectors, unchanged since " + today +
                             "; still 24 pending sectors, unchanged since " + today + "; back up now)"});
        QCOMPARE(healthFindings(second).size(), 1);
        QVERIFY2(healthFindings(second)[0].contains(" change=unchanged "), qPrintable(shown(second)));
        QCOMPARE(f.calls(), QStringList{"--json -a " + f.device()});
    }

    // A disk smartctl can no longer open (its exit status's bit 1) is not read,
    // not taken for one without a health record, and what the last check found stands.
    void diskThatCannotBeOpenedKeepsItsProblem() {
        HealthFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.answerWith("ata-reallocated-pending.json"));
        const QString config = f.config();
        const QStringList check{"scandskw", "/A", "/N"};
        QVERIFY(f.run(config, check).exitCode == 1);

        QVERIFY(f.answerWith("open-failed.json", 2));
        const EngineRun second = f.run(config, check);
        QVERIFY2(second.exitCode == 2, qPrintable(shown(second)));
        QCOMPARE(
            second.linesStartingWith(f.device()),
            QStringList{f.device() + ": health failed (health not read: smartctl could not open the disk or read its "
                                     "identity (Smartctl open device: /dev/sda failed: No such device))"});
        const QJsonObject status = f.statusDisk(config);
        QCOMPARE(status.value("health").toString(), QString("problem"));
        QCOMPARE(status.value("summary").toString(), QString("3120 reallocated sectors, 24 pending; back up now"));
        const EngineRun plan = f.run(config, {"defrag", "/ALL", "/U", "--plan"});
        QVERIFY2(plan.text().contains(f.mountPoint() + ": defragment skipped (the disk " + f.device() +
                                      " under it reports a health problem"),
                 qPrintable(shown(plan)));
    }

    // A disk this check finds failing holds back the check's own scrub that
    // comes after it, not only the next run's heavy steps.
    void failingDiskHoldsTheScrubOfTheSameRun() {
        HealthFixture f(kBtrfs);
        QVERIFY(f.ready());
        QVERIFY(f.answerWith("nvme-media-errors.json"));
        const QString config = f.config();
        const EngineRun plan = f.run(config, {"scandskw", "/A", "/N", "--plan"});
        QVERIFY2(plan.text().contains(f.mountPoint() + ": scrub would run (no scrub recorded yet"),
                 qPrintable(shown(plan)));
        const EngineRun check = f.run(config, {"scandskw", "/A", "/N"});
        QVERIFY2(check.exitCode == 1, qPrintable(shown(check)));
        QCOMPARE(check.linesStartingWith(f.mountPoint() + ": scrub"),
                 QStringList{f.mountPoint() + ": scrub skipped (the disk " + f.device() +
                             " under it reports a health problem (17 media errors; back up now); left alone, as moving "
                             "data on a failing disk wears it further)"});
        QVERIFY2(check.linesStartingWith(f.mountPoint() + ": device stats done").size() == 1, qPrintable(shown(check)));
    }

    void healthyDiskGivesNone() {
        HealthFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.answerWith("ata-healthy.json"));
        const QString config = f.config();
        const EngineRun check = f.run(config, {"--progress", "scandskw", "/A", "/N"});
        QVERIFY2(check.exitCode == 0, qPrintable(shown(check)));
        QCOMPARE(check.linesStartingWith(f.device()),
                 QStringList{f.device() + " (TW Model 2000): health done (no problem in the disk's own health record; "
                                          "its short self-test was asked, its result is read at the next check)"});
        QVERIFY2(healthFindings(check).isEmpty(), qPrintable(shown(check)));
        QCOMPARE(f.statusDisk(config).value("health").toString(), QString("ok"));
        const EngineRun plan = f.run(config, {"defrag", "/ALL", "/U", "--plan"});
        QVERIFY2(!plan.text().contains("health problem"), qPrintable(shown(plan)));
    }

    // Once in selftest-days, the short one unless the config asks for the long one.
    void selfTestOnceInItsInterval() {
        HealthFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.answerWith("ata-healthy.json"));
        const QString config = f.config();
        const QStringList check{"scandskw", "/A", "/N"};
        QVERIFY(f.run(config, check).exitCode == 0);
        QCOMPARE(f.calls(), (QStringList{"--json -a " + f.device(), "--json -t short " + f.device()}));
        QVERIFY(f.run(config, check).exitCode == 0);
        QCOMPARE(f.calls(), QStringList{"--json -a " + f.device()});

        // A month on: its kept date of the last self-test moved back 30 days.
        QByteArray record = readAll(f.recordPath());
        const QRegularExpression asked("self-test-asked = (\\d+)");
        const auto match = asked.match(QString::fromUtf8(record));
        QVERIFY2(match.hasMatch(), record.constData());
        const qint64 monthAgo = match.captured(1).toLongLong() - 30 * 86400;
        record.replace(match.captured(0).toUtf8(), "self-test-asked = " + QByteArray::number(monthAgo));
        QVERIFY(writeAll(f.recordPath(), record));
        QVERIFY(f.run(config, check).exitCode == 0);
        QCOMPARE(f.calls(), (QStringList{"--json -a " + f.device(), "--json -t short " + f.device()}));

        // One running is left alone.
        QVERIFY(writeAll(f.recordPath(), record));
        QVERIFY(f.answerWith("ata-self-test-running.json"));
        const EngineRun running = f.run(config, check);
        QVERIFY2(running.text().contains("; a self-test is running, left alone)"), qPrintable(shown(running)));
        QCOMPARE(f.calls(), QStringList{"--json -a " + f.device()});

        // The long one only where the config says so.
        HealthFixture g;
        QVERIFY(g.ready());
        QVERIFY(g.answerWith("ata-healthy.json"));
        QVERIFY(g.run(g.config({"selftest = long"}), check).exitCode == 0);
        QCOMPARE(g.calls(), (QStringList{"--json -a " + g.device(), "--json -t long " + g.device()}));
    }

    // The disks' health reads overlap: eight disks whose smartctl takes a
    // second each are read in far less than eight seconds, each disk's line
    // and self-test as when they were read one after another.
    void healthReadsOfARunOverlap() {
        ManyDisksFixture f(8);
        QVERIFY(f.ready());
        QVERIFY(f.smartctl().delayReads(1));
        QProcess process;
        QElapsedTimer took;
        took.start();
        f.start(process);
        QVERIFY(process.waitForStarted(10000));
        QVERIFY(process.waitForFinished(120000));
        const qint64 seconds = took.elapsed() / 1000;
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 qPrintable(out + process.readAllStandardError()));
        QVERIFY2(seconds < 5, qPrintable(QString::number(seconds) + " s:\n" + out));

        // Each disk's line in the plan's order, its self-test asked once.
        const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        qsizetype last = -1;
        QStringList expected;
        for (const QString& device : f.devices()) {
            const QString line = device + " (TW Model 2000): health done (";
            const qsizetype at = lines.indexOf(QRegularExpression("^" + QRegularExpression::escape(line) + ".*"));
            QVERIFY2(at > last, qPrintable(line + " missing or out of order in:\n" + out));
            last = at;
            expected += QStringList{"--json -a " + device, "--json -t short " + device};
        }
        // The reads go ahead of the steps: the calls, in an order of their own, are each disk's two.
        QStringList calls = f.smartctl().calls();
        calls.sort();
        expected.sort();
        QCOMPARE(calls, expected);
    }

    // A SIGTERM while the reads are running ends the engine and every smartctl it started,
    // whatever its parent did with SIGTERM; the step in hand is told as stopped, not as a
    // disk that did not answer. The reads ahead run at the engine's low priority.
    void stopEndsTheHealthReads_data() {
        QTest::addColumn<QString>("parentSetUp");
        QTest::newRow("as started") << QString();
        QTest::newRow("SIGTERM blocked by its parent")
            << "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})";
        QTest::newRow("SIGTERM ignored by its parent") << "signal.signal(signal.SIGTERM, signal.SIG_IGN)";
    }
    void stopEndsTheHealthReads() {
        QFETCH(QString, parentSetUp);
        ManyDisksFixture f(4);
        QVERIFY(f.ready());
        QVERIFY(f.smartctl().delayReads(60));
        QProcess process;
        f.start(process, parentSetUp);
        QVERIFY(process.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(f.smartctl().readProcesses().size() >= 2 * f.devices().size(), 30000);
        // The reads run at the engine's own low priority, as each tool it starts does.
        for (const qint64 id : f.smartctl().readProcesses()) {
            const QStringList stat = statFields(id);
            QVERIFY2(stat.size() > 40, qPrintable(QString::number(id)));
            QCOMPARE(stat[18], QString("19"));  // nice
            QCOMPARE(stat[40], QString("5"));   // policy: SCHED_IDLE
        }
        process.terminate();
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 4);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(out.contains(f.devices().first() + ": health stopped (goes on next run)\n"), qPrintable(out));
        QVERIFY2(!out.contains(" failed ("), qPrintable(out));
        for (const qint64 id : f.smartctl().readProcesses())
            QTRY_VERIFY2_WITH_TIMEOUT(!processExists(id), qPrintable(QString::number(id) + " still runs"), 5000);
    }

    // A read that something else ended is told as such, not as a disk that did not answer in time.
    void aReadEndedFromOutsideIsToldSo() {
        ManyDisksFixture f(1);
        QVERIFY(f.ready());
        QVERIFY(f.smartctl().delayReads(60));
        QProcess process;
        f.start(process);
        QVERIFY(process.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(f.smartctl().readProcesses().size() >= 2, 30000);
        // The fake smartctl, then the pause it waits in.
        for (const qint64 id : f.smartctl().readProcesses()) ::kill(pid_t(id), SIGKILL);
        QVERIFY(process.waitForFinished(20000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(out.contains(f.devices().first() + ": health failed (health not read: smartctl ended by signal 9)\n"),
                 qPrintable(out));
        QCOMPARE(process.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestDiskHealthEngine)
#include "test_disk_health_engine.moc"
