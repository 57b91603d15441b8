// The runner's real run as root, end to end: the build's own drive folder
// leads the runner's command lines to the real stand-ins, and they start the
// real engine on loop filesystems that the test makes and mounts itself. The
// config override turns the automatic choice off and includes only those
// mounts, so that no run ever touches this machine's own disks.

#include "DiskContents.h"
#include "EngineProcess.h"
#include "LoopDisks.h"
#include "SettingsStore.h"
#include "TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

const QString Runner = TIDEWICK_BIN_DIR "/Tidewick";
// Where the build links scandskw.exe and defrag.exe into its drive folder.
const QString BuildShare = TIDEWICK_BUILD_DIR "/share";

const QStringList kExt4 = {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
const QStringList kBtrfs = {"mkfs.btrfs", "-q", "-f"};

struct RunnerRun {
    int exitCode = -100;
    QStringList lines;  // the runner's stdout: what its tools printed
    QString errors;     // the runner's stderr: its own log and the tools' progress
    QString text() const { return lines.join('\n'); }
    QStringList starting(const QString& prefix) const {
        QStringList found;
        for (const QString& line : lines)
            if (line.startsWith(prefix)) found << line;
        return found;
    }
};

// Loop filesystems of the test's own, a private HOME and store, and the
// engine's config with only those filesystems in it. The loop disks are
// unmounted and detached when the fixture goes, also after a failed check.
class DiskRunFixture {
public:
    TempEnvironment env;
    LoopDisks disks;
    QStringList configLines;
    QStringList mountPoints;

    QString stateDir() const { return disks.path("state"); }

    // A filesystem made from `mkfs`, with `debugfs` requests applied to the
    // image before the mount, mounted on `dirName` and included as `medium`.
    // Gives the mount point, empty on failure.
    QString addFilesystem(const QString& dirName, const QStringList& mkfs, int megabytes, const QString& medium,
                          const QStringList& debugfs = {}) {
        const QString image = disks.makeImage(dirName + ".img", megabytes, mkfs);
        if (image.isEmpty()) return {};
        for (const QString& request : debugfs)
            if (runProgram("debugfs", {"-w", "-R", request, image}).exitCode != 0) return {};
        const QString device = disks.attach(image);
        if (device.isEmpty()) return {};
        devices_[dirName] = device;
        // btrfs turns on discard by itself where the device can trim.
        const QString mountPoint =
            disks.mount(device, dirName, mkfs == kBtrfs ? QStringList{"nodiscard"} : QStringList{});
        if (mountPoint.isEmpty()) return {};
        configLines << "include = " + mountPoint << "treat-as = " + mountPoint + " " + medium;
        mountPoints << mountPoint;
        return mountPoint;
    }
    QString deviceOf(const QString& dirName) const { return devices_.value(dirName); }

    void set(const QString& key, const QString& value) const {
        SettingsStore(env.storePath()).Settings_Save("Tidewick", "Properties", key, value);
    }
    QString get(const QString& key) const {
        return SettingsStore(env.storePath()).Settings_Get("Tidewick", "Properties", key, "<missing>");
    }

    RunnerRun run() const {
        RunnerRun result;
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir(), configLines);
        if (config.isEmpty()) {
            result.errors = "the engine's config could not be written";
            return result;
        }
        QProcessEnvironment environment = env.processEnvironment();
        // No tool of the user's own: the build's drive folder is the only one that has them.
        environment.insert("XDG_DATA_DIRS", BuildShare);
        environment.insert("TIDEWICK_DISKS_CONF", config);
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(Runner, {});
        if (!process.waitForStarted(10000)) {
            result.errors = "the runner could not be started";
            return result;
        }
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished(5000);
            result.errors = "the runner did not end in time\n";
        } else if (process.exitStatus() == QProcess::NormalExit) {
            result.exitCode = process.exitCode();
        }
        result.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        result.errors += QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    bool ours(const QString& line) const {
        for (const QString& mountPoint : mountPoints)
            if (line.startsWith(mountPoint + ": ")) return true;
        // The health line of a test's own loop device, the disk under its filesystem.
        for (const QString& device : devices_)
            if (line.startsWith(device + ": health ")) return true;
        return false;
    }

    // Every other filesystem of this machine was left alone: no line names it
    // (with details, only to say that it was not included), and no step ran on
    // it, since a step that runs keeps its state and the state folder holds
    // only the test's own filesystems.
    QString untouchedBreaches(const RunnerRun& run, bool detailed = false) const {
        static const QRegularExpression leftAlone(
            R"(^.+: skipped \(not included in the config, and the automatic choice is off\)$)");
        QStringList breaches;
        for (const QString& line : run.lines) {
            if (line.startsWith("Summary: ") || line.startsWith("    ") || ours(line)) continue;
            if (!detailed || !leftAlone.match(line).hasMatch()) breaches << line;
        }
        QStringList ownStates;
        for (const QString& device : devices_) ownStates << "fs-" + uuidOf(device) + ".state";
        for (const QString& name : QDir(stateDir()).entryList({"fs-*.state"}, QDir::Files))
            if (!ownStates.contains(name)) breaches << "a state kept for another filesystem: " + name;
        // Nor was any other disk asked for its health.
        QStringList ownDisks;
        for (const QString& device : devices_) ownDisks << "disk-" + device.section('/', -1) + ".health";
        for (const QString& name : QDir(stateDir()).entryList({"disk-*.health"}, QDir::Files))
            if (!ownDisks.contains(name)) breaches << "the health of another disk kept: " + name;
        return breaches.join('\n');
    }

    // What the run said about the test's own filesystems, and the runner's own log.
    QString shown(const RunnerRun& run) const {
        QStringList lines;
        for (const QString& line : run.lines)
            if (ours(line) || line.startsWith("Summary: ") || line.startsWith("    ")) lines << line;
        QStringList log;
        for (const QString& line : run.errors.split('\n'))
            if (!line.startsWith('@') && !line.isEmpty()) log << line;
        return "stdout (the test's own filesystems):\n" + lines.join('\n') + "\nstderr:\n" + log.join('\n');
    }

private:
    QHash<QString, QString> devices_;
};

}  // namespace

class TestRunnerDiskRuns : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QString reason;
        if (!loopDevicesUsable(reason)) {
            if (qEnvironmentVariable("CI") == "true") QFAIL(qPrintable("on CI the disk runs must run: " + reason));
            QSKIP(qPrintable(reason));
        }
        QVERIFY2(QFileInfo(BuildShare + "/Tidewick/drives/c/windows/scandskw.exe").isExecutable(),
                 "the build's drive folder has no scandskw.exe");
        QVERIFY2(QFileInfo(BuildShare + "/Tidewick/drives/c/windows/defrag.exe").isExecutable(),
                 "the build's drive folder has no defrag.exe");
    }

    void normalRun_data() {
        QTest::addColumn<QString>("medium");
        QTest::addColumn<QString>("optimiserLine");  // a pattern after "<mount point>: "
        QTest::addColumn<bool>("extentsFall");
        QTest::addColumn<QString>("stateLine");  // what the state folder now keeps for it
        QTest::newRow("hard disk: defragmented")
            << "hdd"
            << R"(defragment done \(fragmentation \d+% -> \d+%, 1 file defragmented, extents \d+ -> \d+\))" << true
            << "problem-found = no\n";
        QTest::newRow("solid state: trimmed, never defragmented")
            << "ssd"
            << R"(trim done \((?:[1-9]\d* bytes?|\d+\.\d (?:KiB|MiB|GiB)) trimmed\))" << false << "last-trim = ";
    }

    void normalRun() {
        QFETCH(QString, medium);
        QFETCH(QString, optimiserLine);
        QFETCH(bool, extentsFall);
        QFETCH(QString, stateLine);
        DiskRunFixture f;
        const QString mountPoint = f.addFilesystem(medium, kExt4, 128, medium);
        QVERIFY(!mountPoint.isEmpty());
        const QString file = mountPoint + "/fragmented";
        QVERIFY(makeFragmentedFile(file, 1500));
        const int before = extentCount(file);
        QVERIFY2(before > 500, qPrintable(QString::number(before)));
        f.set("Computer Voice", "OFF");
        f.set("TimesRan", "4");

        const RunnerRun run = f.run();
        QVERIFY2(run.exitCode == 0, qPrintable(f.shown(run)));
        // The user's own drive folder was never given a tool.
        QVERIFY(!QFileInfo::exists(f.env.driveC()));
        QVERIFY2(run.errors.contains("tool started: C:\\WINDOWS\\SCANDSKW.EXE /A /N"), qPrintable(run.errors));
        QVERIFY2(run.errors.contains("tool started: C:\\WINDOWS\\DEFRAG.EXE /ALL /U /NOPROMPT"),
                 qPrintable(run.errors));
        QCOMPARE(run.errors.count("tool ended with exit code 0"), 2);

        QVERIFY2(run.lines.contains(mountPoint + ": error record done (no errors recorded)"), qPrintable(f.shown(run)));
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(mountPoint) + ": " + optimiserLine + "$",
                                    QRegularExpression::MultilineOption)
                     .match(run.text())
                     .hasMatch(),
                 qPrintable(f.shown(run)));
        const QStringList summaries = run.starting("Summary: ");
        QCOMPARE(summaries.size(), 2);
        QVERIFY2(summaries[0].startsWith("Summary: 1 done, ") && summaries[0].contains(" 0 problems found, 0 failed") &&
                     !summaries[0].contains(" stopped"),
                 qPrintable(summaries.join('\n')));
        QVERIFY2(summaries[1].contains(" 0 failed") && !summaries[1].contains(" stopped"),
                 qPrintable(summaries.join('\n')));
        QVERIFY2(f.untouchedBreaches(run).isEmpty(), qPrintable(f.untouchedBreaches(run)));

        const int after = extentCount(file);
        if (extentsFall)
            QVERIFY2(after >= 1 && after < before / 10, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
        else
            QCOMPARE(after, before);
        QCOMPARE(f.get("TimesRan"), QString("5"));
        const QString uuid = uuidOf(f.deviceOf(medium));
        QVERIFY(!uuid.isEmpty());
        const QString state = QString::fromUtf8(readFile(f.stateDir() + "/fs-" + uuid + ".state"));
        QVERIFY2(state.contains(stateLine),
                 qPrintable(uuid + ": " + state + "\n" + QDir(f.stateDir()).entryList(QDir::Files).join(' ')));
    }

    void consolidateOnlyBalances() {
        DiskRunFixture f;
        const QString mountPoint = f.addFilesystem("balance", kBtrfs, 512, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        const QByteArray block = randomBytes(1024 * 1024);
        QVERIFY(leaveNearlyEmptyChunks(mountPoint, block));
        const qint64 before = btrfsDataAllocated(mountPoint);
        QVERIFY(before > 0);
        f.set("Computer Voice", "OFF");
        f.set("TimesRan", "4");
        f.set("Consolidate Only", "True");

        const RunnerRun run = f.run();
        QVERIFY2(run.exitCode == 0, qPrintable(f.shown(run)));
        QVERIFY2(!run.errors.contains("SCANDSKW"), qPrintable(run.errors));
        QVERIFY2(run.errors.contains("tool started: C:\\WINDOWS\\DEFRAG.EXE /ALL /Q /DETAILED /NOPROMPT"),
                 qPrintable(run.errors));
        const auto balance = QRegularExpression("^" + QRegularExpression::escape(mountPoint) +
                                                    R"(: consolidate free space done \((\d+) chunks? freed\)$)",
                                                QRegularExpression::MultilineOption)
                                 .match(run.text());
        QVERIFY2(balance.hasMatch() && balance.captured(1).toInt() > 0, qPrintable(f.shown(run)));
        QCOMPARE(run.starting("Summary: ").size(), 1);
        // /DETAILED: every other mount is named, only to say that it was not included.
        QVERIFY2(f.untouchedBreaches(run, true).isEmpty(), qPrintable(f.untouchedBreaches(run, true)));
        const qint64 after = btrfsDataAllocated(mountPoint);
        QVERIFY2(after < before, qPrintable(QString("%1 -> %2").arg(before).arg(after)));

        QCOMPARE(f.get("Consolidate Only"), QString("False"));
        QCOMPARE(f.get("TimesRan"), QString("0"));
    }

    void problemFoundLetsTheRunGoOn() {
        DiskRunFixture f;
        const QString damaged = f.addFilesystem("damaged", kExt4, 128, "hdd", {"ssv error_count 2"});
        QVERIFY(!damaged.isEmpty());
        const QString clean = f.addFilesystem("clean", kExt4, 128, "ssd");
        QVERIFY(!clean.isEmpty());
        f.set("Computer Voice", "OFF");
        f.set("TimesRan", "4");

        const RunnerRun run = f.run();
        QVERIFY2(run.exitCode == 0, qPrintable(f.shown(run)));
        QVERIFY2(run.errors.contains("tool ended with exit code 1"), qPrintable(run.errors));
        QVERIFY2(run.errors.contains("tool started: C:\\WINDOWS\\DEFRAG.EXE /ALL /U /NOPROMPT"),
                 qPrintable(run.errors));
        QVERIFY2(run.text().contains(damaged + ": error record problem found (2 errors recorded; "),
                 qPrintable(f.shown(run)));
        QVERIFY2(run.lines.contains(clean + ": error record done (no errors recorded)"), qPrintable(f.shown(run)));
        // The optimiser leaves the damaged one alone and still does the clean one's work.
        QVERIFY2(run.text().contains(damaged + ": skipped (errors recorded on it: 2;"), qPrintable(f.shown(run)));
        QVERIFY2(
            QRegularExpression("^" + QRegularExpression::escape(clean) + R"(: trim done \((?:[1-9]\d* bytes?|\d+\.\d (?:KiB|MiB|GiB)) trimmed\)$)",
                               QRegularExpression::MultilineOption)
                .match(run.text())
                .hasMatch(),
            qPrintable(f.shown(run)));
        const QStringList summaries = run.starting("Summary: ");
        QCOMPARE(summaries.size(), 2);
        QVERIFY2(summaries[0].contains(" 1 problem found, "), qPrintable(summaries.join('\n')));
        QVERIFY2(f.untouchedBreaches(run).isEmpty(), qPrintable(f.untouchedBreaches(run)));
        // The runner does not judge its tools by their exit codes: the run went on to its end.
        QCOMPARE(f.get("TimesRan"), QString("5"));
    }
};

QTEST_GUILESS_MAIN(TestRunnerDiskRuns)
#include "test_runner_disk_runs.moc"
