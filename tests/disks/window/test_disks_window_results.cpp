// The Tidewick Disks window over real results: loop filesystems of the
// test's own, checked and optimised by the real engine through the config
// override (automatic choice off, only the test's own includes), then read
// back by the window through the real `tidewick-disks status --json`: rows for
// those filesystems alone, the problem row marked, the compacted btrfs with
// its before and after pictures, and a refresh when a later job writes the
// results.

#include "DiskContents.h"
#include "window/DisksWindow.h"
#include "EngineProcess.h"
#include "LoopDisks.h"
#include "window/MapPane.h"
#include "window/PlatformDisksServices.h"
#include "window/SpaceMapView.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

namespace {

const QStringList kExt4 = {"mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
const QStringList kBtrfs = {"mkfs.btrfs", "-q", "-f"};

int rowOf(const DisksWindow& window, const QString& mount) {
    const auto& rows = window.model()->rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].mount == mount) return i;
    return -1;
}

QString typeOf(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "bool";
    case QJsonValue::Double: return "number";
    case QJsonValue::String: return "string";
    case QJsonValue::Array: return "array";
    case QJsonValue::Object: return "object";
    case QJsonValue::Undefined: break;
    }
    return "undefined";
}

// Where `fixture` is not in the form of `real`: each object with the same
// keys, each value of the same type where neither is null, each element of
// an array in the form of the real one's first. An object of figures by name
// ("figures", "counts") holds numbers whatever its names.
void compareForm(const QJsonValue& fixture, const QJsonValue& real, const QString& at, QStringList& differences) {
    if (fixture.isNull() || real.isNull()) return;
    if (typeOf(fixture) != typeOf(real)) {
        differences << at + ": " + typeOf(fixture) + " in the fixture, " + typeOf(real) + " from the engine";
        return;
    }
    if (fixture.isArray()) {
        const QJsonArray ours = fixture.toArray(), theirs = real.toArray();
        if (theirs.isEmpty()) return;
        for (qsizetype i = 0; i < ours.size(); ++i)
            compareForm(ours[i], theirs[0], at + QString("[%1]").arg(i), differences);
        return;
    }
    if (!fixture.isObject()) return;
    const QJsonObject ours = fixture.toObject(), theirs = real.toObject();
    if (at.endsWith(".figures") || at.endsWith(".counts")) {
        for (const QJsonObject& figures : {ours, theirs})
            for (auto it = figures.begin(); it != figures.end(); ++it)
                if (!it.value().isDouble()) differences << at + '.' + it.key() + ": not a number";
        return;
    }
    const QStringList ourKeys = ours.keys(), theirKeys = theirs.keys();
    for (const QString& key : theirKeys)
        if (!ours.contains(key)) differences << at + '.' + key + ": missing from the fixture";
    for (const QString& key : ourKeys) {
        if (!theirs.contains(key))
            differences << at + '.' + key + ": not given by the engine";
        else
            compareForm(ours.value(key), theirs.value(key), at + '.' + key, differences);
    }
}

int halfEmptyDataCells(const disks::SpaceMap& map) {
    int count = 0;
    for (size_t i = 0; i < map.cells(); ++i)
        if (map.kinds[i] == char(disks::CellKind::Data) && map.fill[i] < 50) ++count;
    return count;
}

}  // namespace

class TestDisksWindowResults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_LOOP_DEVICES(); }

    // The window's tests read a fixture in place of the engine's status: it
    // must be what the engine gives, key for key and type for type, or they
    // test a window that reads something no engine writes. Made here on
    // checked and optimised loop filesystems of three types, one the kernel
    // cannot check while it is mounted.
    void fixtureIsInTheEnginesForm() {
        LoopDisks disks;
        QStringList includes;
        const QList<QPair<QString, QStringList>> types = {
            {"ext4", kExt4}, {"btrfs", kBtrfs}, {"xfs", {"mkfs.xfs", "-q", "-f"}}};
        for (const auto& [name, mkfs] : types) {
            const QString mount = disks.mount(disks.attach(disks.makeImage(name + ".img", 320, mkfs)), name);
            QVERIFY2(!mount.isEmpty(), qPrintable(name));
            includes << "include = " + mount << "treat-as = " + mount + " hdd";
        }
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"), includes);
        const EngineRun check = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(check.exitCode == 0, qPrintable(check.text() + check.errors));
        const EngineRun optimise = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(optimise.exitCode == 0, qPrintable(optimise.text() + optimise.errors));
        const EngineRun status = runEngine(config, {"status", "--json"});
        QCOMPARE(status.exitCode, 0);
        const QJsonArray real = QJsonDocument::fromJson(status.text().toUtf8()).array();
        QCOMPARE(real.size(), 3);

        QFile file(TIDEWICK_SOURCE_DIR "/tests/disks/window/fixtures/status.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonArray fixture = QJsonDocument::fromJson(file.readAll(), &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(!fixture.isEmpty());
        QStringList differences;
        for (qsizetype i = 0; i < fixture.size(); ++i)
            for (const QJsonValue& row : real) compareForm(fixture[i], row, QString("[%1]").arg(i), differences);
        differences.removeDuplicates();
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join('\n')));
    }

    void windowShowsTheRunsResults() {
        LoopDisks disks;
        // An ext4 whose superblock records errors: the check finds a problem.
        const QString troubledImage = disks.makeImage("troubled.img", 128, kExt4);
        QCOMPARE(runProgram("debugfs", {"-w", "-R", "ssv error_count 2", troubledImage}).exitCode, 0);
        const QString troubled = disks.mount(disks.attach(troubledImage), "troubled");
        // A sound ext4 with data on it.
        const QString sound = disks.mount(disks.attach(disks.makeImage("sound.img", 128, kExt4)), "sound");
        // A btrfs whose data chunks stand nearly empty: the free-space run compacts them.
        const QString pool = disks.mount(disks.attach(disks.makeImage("pool.img", 512, kBtrfs)), "pool");
        QVERIFY(!troubled.isEmpty() && !sound.isEmpty() && !pool.isEmpty());
        QVERIFY(makeFragmentedFile(sound + "/kept", 200));
        QVERIFY(leaveNearlyEmptyChunks(pool, randomBytes(1024 * 1024)));

        const QString stateDir = disks.path("state");
        QStringList includes;
        for (const QString& mount : {troubled, sound, pool})
            includes << "include = " + mount << "treat-as = " + mount + " hdd";
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir, includes);
        const EngineRun check = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(check.exitCode == 1, qPrintable(check.text() + check.errors));
        const EngineRun compact = runEngine(config, {"defrag", "/ALL", "/Q", "/NOPROMPT"});
        QVERIFY2(compact.exitCode == 0, qPrintable(compact.text() + compact.errors));
        QVERIFY2(compact.text().contains(pool + ": consolidate free space done ("), qPrintable(compact.text()));

        // The window reads the results as the engine gives them, under the same config.
        qputenv("TIDEWICK_DISKS_CONF", config.toUtf8());
        auto unset = qScopeGuard([] { qunsetenv("TIDEWICK_DISKS_CONF"); });
        PlatformDisksServices services(TIDEWICK_BIN_DIR);
        DisksWindow window(services);
        QSignalSpy refreshed(&window, &DisksWindow::refreshed);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(refreshed.wait(15000));
        QVERIFY2(window.messageLabel()->isHidden(), qPrintable(window.messageLabel()->text()));

        QSet<QString> mounts;
        for (const FilesystemRow& row : window.model()->rows()) mounts << row.mount;
        QCOMPARE(mounts, (QSet<QString>{troubled, sound, pool}));
        for (int row = 0; row < window.model()->rowCount(); ++row) {
            const FilesystemRow& fs = window.model()->rows()[row];
            const QModelIndex first = window.model()->index(row, DisksTableModel::Verdict);
            QCOMPARE(first.data(Qt::DecorationRole).isValid(), fs.mount == troubled);
            // The verdict leads the row: from the kept results, never from the names.
            QCOMPARE(first.data().toString().startsWith("Needs attention"), fs.mount == troubled);
            if (fs.mount != troubled) QCOMPARE(first.data().toString(), QString("OK"));
            QCOMPARE(fs.problem, fs.mount == troubled);
            QVERIFY2(!window.model()->index(row, DisksTableModel::LastCheck).data().toString().startsWith("never"),
                     qPrintable(fs.mount));
            QCOMPARE(window.model()->index(row, DisksTableModel::Medium).data().toString(), QString("hard disk"));
        }
        const QString poolOptimised =
            window.model()->index(rowOf(window, pool), DisksTableModel::LastOptimise).data().toString();
        QVERIFY2(poolOptimised.contains(QRegularExpression(R"(\d+ chunks? freed)")), qPrintable(poolOptimised));

        // The compacted btrfs: its picture now beside the one from before, with fewer half-empty cells.
        window.table()->selectRow(rowOf(window, pool));
        MapPane* pane = window.mapPane();
        QVERIFY(pane->nowView()->isVisible() && pane->beforeView()->isVisible());
        const auto& now = pane->nowView()->map();
        const auto& before = pane->beforeView()->map();
        QVERIFY(now && before);
        QVERIFY2(
            halfEmptyDataCells(*now) < halfEmptyDataCells(*before),
            qPrintable(pane->nowView()->accessibleDescription() + " / " + pane->beforeView()->accessibleDescription()));

        // The checked ext4 has its picture, and no before: no optimisation changed it.
        window.table()->selectRow(rowOf(window, sound));
        QVERIFY(pane->nowView()->isVisible());
        QVERIFY(!pane->beforeView()->isVisible());

        window.table()->selectRow(rowOf(window, pool));
        QVERIFY(QDir().mkpath(TIDEWICK_TEST_DIR "/artefacts"));
        QVERIFY(window.grab().save(TIDEWICK_TEST_DIR "/artefacts/tidewick-disks-after-a-run.png"));

        // A later job's results reach the open window through the state folder.
        refreshed.clear();
        const EngineRun again = runEngine(config, {"map", sound});
        QVERIFY2(again.exitCode == 0, qPrintable(again.text() + again.errors));
        QVERIFY(refreshed.wait(10000));
        QCOMPARE(window.model()->rowCount(), 3);
        QCOMPARE(window.table()->selectionModel()->selectedRows().value(0).row(), rowOf(window, pool));
    }
};

QTEST_MAIN(TestDisksWindowResults)
#include "test_disks_window_results.moc"
