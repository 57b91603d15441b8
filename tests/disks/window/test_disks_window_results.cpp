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
    void initTestCase() {
        REQUIRE_LOOP_DEVICES();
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
        QVERIFY2(halfEmptyDataCells(*now) < halfEmptyDataCells(*before),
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
