// `tidewick-disks status` after real runs on loop filesystems of the test's
// own: what the last check and optimisation did, with their figures, and what
// the next normal run will do; in words and as JSON, at once.

#include "DiskContents.h"
#include "EngineProcess.h"
#include "LoopDisks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace {

// Well under 100 ms; a build with the address sanitizer runs everything several times slower.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kStatusLimitMs = 500;
#else
constexpr qint64 kStatusLimitMs = 100;
#endif

// Lazy initialisation is switched off so that mkfs writes the inode tables and the journal itself.
// Otherwise the kernel would go on writing them in the background after the mount, while the
// engine is being measured.
const QStringList kExt4 = {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"};

}  // namespace

// Each test builds its own loop filesystem, writes a config that includes its mount point and
// fixes its medium with treat-as, runs the engine, and then reads that filesystem's row through
// statusOf. The medium decides the expected step: ssd leads to a trim, hdd to a defragmentation.
// The string `all` carries the engine's output into the failure messages.
class TestDisksStatus : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this slot before the tests; if it fails or skips, none of them runs.
    void initTestCase() { REQUIRE_LOOP_DEVICES(); }

    // Follows one filesystem through its life: no state yet, then a check and a trim, then the map
    // files coming and going, with the same facts read as JSON and as words. The order matters, as
    // later expectations rest on the state that the earlier runs left.
    void afterATrim() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ssd.img", 128, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "ssd");
        QVERIFY(!mountPoint.isEmpty());
        QFile data(mountPoint + "/data");
        QVERIFY(data.open(QIODevice::WriteOnly));
        // 8 MiB is 8,388,608 bytes, well above the 1e6 that bytes_trimmed must exceed further
        // down. The file is removed and the filesystem synced before the engine runs, so the trim
        // meets a deletion already written out.
        data.write(randomBytes(8 * 1024 * 1024));
        data.close();
        QVERIFY(QFile::remove(mountPoint + "/data"));
        QVERIFY(syncFilesystem(mountPoint));
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " ssd"});

        // Nothing kept yet: the row is there, with what the first run will do.
        QString all;
        QJsonObject row = statusOf(config, mountPoint, all);
        QVERIFY2(!row.isEmpty(), qPrintable(all));
        // A key that is absent gives an undefined QJsonValue, for which isNull() is false. These
        // checks therefore ask for the key to be present and hold JSON null, not merely for a
        // missing value.
        QVERIFY(row.value("last_check").isNull());
        QVERIFY(row.value("last_optimise").isNull());
        QCOMPARE(row.value("next_run").toObject().value("does").toString(), QString("health, error record, trim"));
        // Its disk is the loop device itself, not read yet.
        QJsonArray disksUnder = row.value("disks").toArray();
        QCOMPARE(disksUnder.size(), 1);
        QCOMPARE(disksUnder[0].toObject().value("device").toString(), device);
        QCOMPARE(disksUnder[0].toObject().value("health").toString(), QString("not-read"));
        const QJsonObject firstTrim = nextRunReason(row, "trim");
        QVERIFY2(
            firstTrim.value("runs").toBool() && firstTrim.value("why").toString().startsWith("no trim recorded yet"),
            qPrintable(all));

        // Two commands are needed because they fill different parts of the row: scandskw gives
        // last_check and the disk's health, defrag gives last_optimise. After a defrag alone,
        // last_check stays null, as afterADefragmentation expects.
        const EngineRun check = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(check.exitCode == 0, qPrintable(check.text() + check.errors));
        const EngineRun trim = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(trim.exitCode == 0, qPrintable(trim.text() + trim.errors));
        // The multiline option lets ^ and $ match at single lines of the output. The captured text
        // between the brackets is kept, because status must later repeat it word for word, both in
        // JSON and in words.
        const auto line = QRegularExpression("^" + QRegularExpression::escape(mountPoint) + R"(: trim done \((.+)\)$)",
                                             QRegularExpression::MultilineOption)
                              .match(trim.text());
        QVERIFY2(line.hasMatch(), qPrintable(trim.text()));

        row = statusOf(config, mountPoint, all);
        QVERIFY2(!row.isEmpty(), qPrintable(all));
        QCOMPARE(row.value("device").toString(), device);
        QCOMPARE(row.value("uuid").toString(), uuidOf(device));
        QCOMPARE(row.value("type").toString(), QString("ext4"));
        QCOMPARE(row.value("medium").toString(), QString("ssd"));
        // The image was made with size 128, and the bound of 100 million bytes leaves room for
        // what the filesystem takes for its own tables.
        QVERIFY(row.value("size_bytes").toDouble() > 100e6);
        QVERIFY(row.value("used_bytes").toDouble() > 0);
        // The default of true makes a missing or non-boolean "problem" fail here instead of
        // passing as false.
        QCOMPARE(row.value("problem").toBool(true), false);
        // A loop device has no health record of its own to tell, which is never good health.
        disksUnder = row.value("disks").toArray();
        QCOMPARE(disksUnder.size(), 1);
        const QJsonObject disk = disksUnder[0].toObject();
        QCOMPARE(disk.value("device").toString(), device);
        QCOMPARE(disk.value("health").toString(), QString("not-reported"));
        QCOMPARE(disk.value("summary").toString(), QString("health not reported by this disk"));
        QVERIFY(disk.value("since").isNull());
        // The pattern wants whole seconds and a signed hh:mm offset, so a time ending in Z or one
        // with fractions of a second does not match.
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)")
                     .match(disk.value("checked").toString())
                     .hasMatch(),
                 qPrintable(all));
        const QJsonObject lastCheck = row.value("last_check").toObject();
        QCOMPARE(lastCheck.value("outcome").toString(), QString("done"));
        QCOMPARE(lastCheck.value("text").toString(), QString("error record: no errors recorded"));
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)")
                     .match(lastCheck.value("when").toString())
                     .hasMatch(),
                 qPrintable(all));
        const QJsonObject lastOptimise = row.value("last_optimise").toObject();
        QCOMPARE(lastOptimise.value("step").toString(), QString("trim"));
        QCOMPARE(lastOptimise.value("outcome").toString(), QString("done"));
        QCOMPARE(lastOptimise.value("text").toString(), line.captured(1));
        const QJsonObject figures = lastOptimise.value("figures").toObject();
        // Comparing the whole key list also proves that no figure of another step, such as a
        // fragmentation, has slipped in.
        QCOMPARE(figures.keys(), QStringList{"bytes_trimmed"});
        QVERIFY(figures.value("bytes_trimmed").toDouble() > 1e6);
        // The trim is not due again; the check always is.
        QCOMPARE(row.value("next_run").toObject().value("does").toString(), QString("health, error record"));
        const QJsonObject laterTrim = nextRunReason(row, "trim");
        // Compared with a real JSON false, since toBool() would also give false for a missing key
        // and let it pass.
        QVERIFY2(
            laterTrim.value("runs") == QJsonValue(false) && laterTrim.value("why").toString().startsWith("last trim "),
            qPrintable(all));
        // The space maps are named when, and only when, they are in the state folder.
        const QString uuid = uuidOf(device);
        const QString map = disks.path("state/map-" + uuid + ".json");
        const QString mapBefore = disks.path("state/map-" + uuid + "-before.json");
        // Whether the runs left a map is not fixed here, so both cases are accepted as long as
        // status agrees with the folder. The "before" map is then removed to force its absent
        // case; the result of that removal is ignored, as there may be nothing to remove.
        if (QFile::exists(map))
            QCOMPARE(row.value("map").toString(), map);
        else
            QVERIFY(row.value("map").isNull());
        QFile::remove(mapBefore);
        row = statusOf(config, mountPoint, all);
        QVERIFY(row.value("map_before").isNull());

        // The same in words, for people.
        const EngineRun words = runEngine(config, {"status"}, 20000);
        QCOMPARE(words.exitCode, 0);
        // Just the headline starts with the mount point and a colon; the details under it are
        // indented by two spaces. One match therefore means one block for this filesystem.
        const QStringList block = words.linesStartingWith(mountPoint + ": ");
        QCOMPARE(block.size(), 1);
        QVERIFY2(QRegularExpression(R"(: ext4 on /dev/loop\d+, ssd, [\d.]+ (KiB|MiB) of [\d.]+ MiB used$)")
                     .match(block[0])
                     .hasMatch(),
                 qPrintable(words.text()));
        QVERIFY2(words.text().contains("  last optimisation: trim done "), qPrintable(words.text()));
        QVERIFY2(words.text().contains("\n  disk " + device + ": health not reported by this disk, checked "),
                 qPrintable(words.text()));
        QVERIFY2(words.text().contains(" (" + line.captured(1) + ")"), qPrintable(words.text()));

        // Opening for writing creates the file, or empties an existing one, and the temporary
        // QFile closes it at the end of the statement. Empty files are enough, because the row is
        // expected to name a map by its presence, not its content.
        QVERIFY(QFile(map).open(QIODevice::WriteOnly));
        QVERIFY(QFile(mapBefore).open(QIODevice::WriteOnly));
        row = statusOf(config, mountPoint, all);
        QCOMPARE(row.value("map").toString(), map);
        QCOMPARE(row.value("map_before").toString(), mapBefore);
        // With the "before" map left in place, this shows that the current map's entry goes back
        // to null after its own file is gone.
        QFile::remove(map);
        row = statusOf(config, mountPoint, all);
        QVERIFY(row.value("map").isNull());

        // It answers at once: it starts no tool and reads no device.
        qint64 best = 1e9;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(runEngine(config, {"status", "--json"}, 20000).exitCode, 0);
            best = std::min(best, timer.elapsed());
        }
        QVERIFY2(best < kStatusLimitMs, qPrintable(QString::number(best) + " ms"));
    }

    // A state that is there but cannot be read, whole or in part, is said on
    // stderr by status and by the run's plan, naming the file, and the row is
    // still shown with that part unknown: a damaged last trim is due again.
    void unreadStateIsSaid_data() {
        QTest::addColumn<QString>("kept");  // the state file's text; empty: a folder in its place
        QTest::addColumn<QString>("said");  // after the state file's path
        QTest::newRow("a damaged value")
            << "last-trim = soon\n"
            << ": line 1: last-trim is not a time the engine can read; that part of its state is taken as unknown";
        // The test never creates the private file that this key names, so opening it fails. The %1
        // stands for the state file's base name, which is known only once the filesystem has its
        // UUID.
        QTest::newRow("its place to go on from gone")
            << "last-trim = 5\nresume-key = 0123456789abcdef\n"
            << ": where its work goes on cannot be read (cannot open %1.resume-0123456789abcdef in the private state "
               "folder: No such file or directory); it starts again from the beginning";
        QTest::newRow("a folder in its place")
            << ""
            << ": cannot be read: Is a directory; all of its state is taken as unknown";
    }

    // The state is planted before the engine has ever run here, under the name built from the
    // filesystem's UUID; under another name the engine would not connect it with this filesystem.
    // Then status and a plan must both give the same complaint.
    void unreadStateIsSaid() {
        QFETCH(QString, kept);
        QFETCH(QString, said);
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("kept.img", 64, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "kept");
        QVERIFY(!mountPoint.isEmpty());
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " ssd"});
        const QString name = "fs-" + uuidOf(device);
        const QString statePath = disks.path("state/" + name + ".state");
        // No engine run has made the state folder yet, and opening a file for writing does not
        // create its parent folders.
        QVERIFY(QDir().mkpath(disks.path("state")));
        if (kept.isEmpty()) {
            QVERIFY(QDir().mkpath(statePath));
        } else {
            // The QFile's scope ends with this block, which flushes and closes it. The engine must
            // not start earlier, or it could find the text still in the buffer and the file empty.
            QFile file(statePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kept.toUtf8());
        }
        // Rows without %1 pass through replace() unchanged, whereas arg() would warn about a
        // missing place marker.
        const QString line = "tidewick-disks: " + statePath + QString(said).replace("%1", name);

        QString all;
        const QJsonObject row = statusOf(config, mountPoint, all);
        QVERIFY2(!row.isEmpty(), qPrintable(all));
        QVERIFY2(all.contains(line + "\n"), qPrintable(all));
        QVERIFY2(row.value("next_run").toObject().value("does").toString().contains("trim"), qPrintable(all));
        // The plan must still exit with 0: state that cannot be read is reported, but is no
        // failure of the run.
        const EngineRun plan = runEngine(config, {"scandskw", "/A", "/N", "--plan"});
        QCOMPARE(plan.exitCode, 0);
        QVERIFY2(plan.errors.contains(line + "\n"), qPrintable(plan.errors));
    }

    void afterADefragmentation() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("hdd.img", 128, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        // This is the one file written here, so files_moved must be exactly 1 and the text must
        // say "1 file defragmented".
        QVERIFY(makeFragmentedFile(mountPoint + "/fragmented", 1500));
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));

        QString all;
        const QJsonObject row = statusOf(config, mountPoint, all);
        QVERIFY2(!row.isEmpty(), qPrintable(all));
        QCOMPARE(row.value("medium").toString(), QString("hdd"));
        QVERIFY(row.value("last_check").isNull());
        const QJsonObject lastOptimise = row.value("last_optimise").toObject();
        QCOMPARE(lastOptimise.value("step").toString(), QString("defragment"));
        QCOMPARE(lastOptimise.value("outcome").toString(), QString("done"));
        const QJsonObject figures = lastOptimise.value("figures").toObject();
        QVERIFY2(figures.contains("fragmentation_before") && figures.contains("fragmentation_after"), qPrintable(all));
        QVERIFY2(figures.value("fragmentation_after").toDouble() < figures.value("fragmentation_before").toDouble(),
                 qPrintable(all));
        QCOMPARE(figures.value("files_moved").toInt(), 1);
        QVERIFY(!figures.contains("bytes_trimmed"));
        QVERIFY2(lastOptimise.value("text").toString().contains("1 file defragmented"), qPrintable(all));
        // The kept results name no file below the mount point.
        const QByteArray state = [&] {
            QFile file(disks.path("state/fs-" + uuidOf(device) + ".state"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(state.contains("result.defragment.outcome = done"));
        // The slash after the mount point matters: the mount point itself may stand in the state,
        // but no path below it.
        QVERIFY2(!state.contains("/fragmented") && !state.contains(mountPoint.toUtf8() + "/"), state.constData());
        // The measurement it made stands until its interval has passed, and status says until when.
        const QJsonObject defragment = nextRunReason(row, "defragment");
        QVERIFY2(defragment.value("runs") == QJsonValue(false) &&
                     defragment.value("why").toString().startsWith("last measurement ") &&
                     defragment.value("why").toString().contains("next measurement after "),
                 qPrintable(all));
        const EngineRun words = runEngine(config, {"status"});
        QVERIFY2(words.text().contains("  next fragmentation measurement: "), qPrintable(words.text()));
    }
};

// The guiless main makes a QCoreApplication, so the test needs no display. The .moc file is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestDisksStatus)
#include "test_disks_status.moc"
