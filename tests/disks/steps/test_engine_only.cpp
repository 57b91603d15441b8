// "--only UUID=..." on real filesystems: of two included loop filesystems the
// engine works on the one named alone, its lines and its state; a UUID the
// plan does not maintain stops the run before anything is done, with one line
// naming it, and where udev names the filesystem by that UUID, which one it is
// and the gate that leaves it out. (A removable disk cannot be made of a loop
// image: its row is in test_only_filesystems, over the same gates.)

#include "DiskContents.h"
#include "EngineProcess.h"
#include "LoopDisks.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

const QString kUnknown = ": no filesystem that the disk tools maintain on this machine has this UUID";
const QStringList kExt4 = {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"};

QStringList stateFiles(const QString& stateDir) { return QDir(stateDir).entryList({"fs-*.state"}, QDir::Files); }

// Every line that names a filesystem (the summary and events apart).
QStringList filesystemLines(const EngineRun& run) {
    QStringList named;
    for (const QString& line : run.lines)
        if (line.startsWith('/')) named << line;
    return named;
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TestEngineOnly : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_LOOP_DEVICES(); }

    void onlyTheChosenFilesystemChanges_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("check") << QStringList{"scandskw", "/A", "/N"};
        QTest::newRow("files-only run") << QStringList{"defrag", "/ALL", "/U", "/NOPROMPT"};
        QTest::newRow("full run, --only first") << QStringList{"defrag", "/ALL", "/NOPROMPT"};
    }
    void onlyTheChosenFilesystemChanges() {
        QFETCH(QStringList, arguments);
        LoopDisks disks;
        const QString leftImage = disks.makeImage("left.img", 128, kExt4);
        const QString leftDevice = disks.attach(leftImage);
        const QString chosenDevice = disks.attach(disks.makeImage("chosen.img", 128, kExt4));
        const QString left = disks.mount(leftDevice, "left", {"noatime"});
        const QString chosen = disks.mount(chosenDevice, "chosen");
        QVERIFY(!left.isEmpty() && !chosen.isEmpty());
        // udev's links for the new filesystems made before the plans are read, not between them.
        QVERIFY(settleUdev());
        QVERIFY(makeFragmentedFile(left + "/fragmented", 1000));
        QVERIFY(makeFragmentedFile(chosen + "/fragmented", 1000));
        const int leftExtents = extentCount(left + "/fragmented");
        QVERIFY(syncFilesystems({left, chosen}));
        const QByteArray leftBefore = LoopDisks::checksum(leftImage);
        const QString chosenUuid = uuidOf(chosenDevice);
        QVERIFY(!chosenUuid.isEmpty());

        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir,
                                                 {"include = " + left, "include = " + chosen,
                                                  "treat-as = " + left + " hdd", "treat-as = " + chosen + " hdd"});
        // The whole plan has both; the one for the chosen filesystem has its lines alone, the same ones.
        const EngineRun whole = runEngine(config, arguments + QStringList{"--plan"});
        QVERIFY2(whole.exitCode == 0, qPrintable(whole.text() + whole.errors));
        QVERIFY(!whole.linesStartingWith(left + ": ").isEmpty());
        const QStringList only = QStringList{"--only", "UUID=" + chosenUuid.toUpper()};
        const bool onlyFirst = QString(QTest::currentDataTag()).contains("first");
        const QStringList onlyArguments = onlyFirst ? only + arguments : arguments + only;
        const EngineRun plan = runEngine(config, onlyArguments + QStringList{"--plan"});
        QVERIFY2(plan.exitCode == 0, qPrintable(plan.text() + plan.errors));
        // The chosen filesystem's lines, and the health of the disk under it.
        QStringList chosenLines;
        for (const QString& line : whole.lines)
            if (line.startsWith(chosen + ": ") || line.startsWith(chosenDevice + ": ")) chosenLines << line;
        QCOMPARE(filesystemLines(plan), chosenLines);
        QVERIFY(plan.lines.last().startsWith("Plan: "));
        QVERIFY(stateFiles(stateDir).isEmpty());

        const QString report = disks.path("report.log");
        const EngineRun run = runEngine(config, QStringList{"--report", report} + onlyArguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        const QStringList named = filesystemLines(run);
        QVERIFY(!named.isEmpty());
        for (const QString& line : named)
            QVERIFY2(line.startsWith(chosen + ": ") || line.startsWith(chosenDevice + ": "), qPrintable(line));
        QVERIFY2(run.lines.last().startsWith("Summary: "), qPrintable(run.lines.last()));
        QVERIFY2(readText(report).endsWith("@exit 0\n"), qPrintable(readText(report)));
        // The chosen filesystem's state, and none of the other's; its bytes as they were.
        QCOMPARE(stateFiles(stateDir), QStringList{"fs-" + chosenUuid + ".state"});
        QCOMPARE(extentCount(left + "/fragmented"), leftExtents);
        QVERIFY(syncFilesystems({left, chosen}));
        QCOMPARE(LoopDisks::checksum(leftImage), leftBefore);
    }

    // Each a table row: nothing is done, not even to the filesystem that is
    // maintained, and the one line names the UUID and why.
    void notMaintainedIsRefused_data() {
        QTest::addColumn<QString>("which");  // "excluded", "not included", "unknown", "malformed"
        QTest::addColumn<QString>("error");  // what the line says after the UUID
        QTest::newRow("excluded") << "excluded"
                                  << ": %1 is not maintained (excluded by the config)";
        QTest::newRow("not included")
            << "not included"
            << ": %1 is not maintained (not included in the config, and the automatic choice is off)";
        QTest::newRow("unknown") << "unknown"
                                 << ": no filesystem on this machine has this UUID";
        QTest::newRow("malformed") << "malformed"
                                   << ": not a filesystem UUID";
    }
    void notMaintainedIsRefused() {
        QFETCH(QString, which);
        QFETCH(QString, error);
        LoopDisks disks;
        const QString keptDevice = disks.attach(disks.makeImage("kept.img", 128, kExt4));
        const QString otherDevice = disks.attach(disks.makeImage("other.img", 128, kExt4));
        const QString kept = disks.mount(keptDevice, "kept");
        const QString other = disks.mount(otherDevice, "other");
        QVERIFY(!kept.isEmpty() && !other.isEmpty());
        // udev's link for the other filesystem made, where udev runs, before the test and the engine look for it.
        QVERIFY(settleUdev());
        QStringList lines = {"include = " + kept};
        if (which == "excluded") lines << "include = " + other << "exclude = " + other;
        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir, lines);

        QString uuid = uuidOf(otherDevice);
        if (which == "unknown") uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
        if (which == "malformed") uuid = "../" + uuid;
        const QString report = disks.path("report.log");
        for (const QStringList& arguments : {QStringList{"scandskw", "/A", "/N"}, QStringList{"defrag", "/ALL", "/U"},
                                             QStringList{"defrag", "/ALL", "--plan"}}) {
            const QStringList only = {"--only", "UUID=" + uuidOf(keptDevice), "--only", "UUID=" + uuid};
            const EngineRun run = runEngine(config, QStringList{"--report", report} + arguments + only);
            QCOMPARE(run.exitCode, 64);
            QCOMPARE(run.lines, QStringList{});
            // The gates leave the other filesystem unread: only udev's link can tell its UUID.
            const bool named = which != "malformed" && QFile::exists("/dev/disk/by-uuid/" + uuid);
            const QString expected = "--only UUID=" + uuid +
                                     (named                  ? error.arg(other)
                                      : which == "malformed" ? error
                                                             : kUnknown);
            QVERIFY2(run.errors.contains(expected), qPrintable(run.errors));
            if (which != "malformed") {
                QCOMPARE(run.errors.count('\n'), 1);
                // The user whose stand-in started the service's unit reads why in its report.
                QCOMPARE(readText(report), "tidewick-disks: " + expected + "\n@exit 64\n");
            }
        }
        QCOMPARE(stateFiles(stateDir), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestEngineOnly)
#include "test_engine_only.moc"
