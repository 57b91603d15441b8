// The Tidewick Disks window in-process, on a fake of its services: the rows
// and their words, the problem row, the pictures of the selected filesystem,
// the two jobs and the refresh after them.

#include "window/DisksWindow.h"
#include "FixtureStatus.h"
#include "window/MapPane.h"
#include "window/Palette.h"
#include "window/SpaceMapView.h"
#include "window/StatusRows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTest>

namespace {

class FakeDisksServices : public DisksServices {
public:
    QByteArray status;
    QString statusError;
    int statusReads = 0;
    QList<DisksJob> jobs;
    std::function<void()> jobEnded;
    std::function<void()> resultsChanged;
    bool refuseJobs = false;

    void readStatus(std::function<void(const QByteArray&, const QString&)> done) override {
        ++statusReads;
        done(status, statusError);
    }
    QByteArray readMapFile(const QString& path) override {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool startJob(DisksJob job, std::function<void()> ended, QString& error) override {
        if (refuseJobs) {
            error = "C:\\WINDOWS\\SCANDSKW.EXE is not in the drive folder";
            return false;
        }
        jobs << job;
        jobEnded = std::move(ended);
        return true;
    }
    void watchResults(std::function<void()> changed) override { resultsChanged = std::move(changed); }
};

int rowOf(const DisksWindow& window, const QString& mount) {
    const auto& rows = window.model()->rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].mount == mount) return i;
    return -1;
}

QString cellText(const DisksWindow& window, int row, int column, int role = Qt::DisplayRole) {
    return window.model()->index(row, column).data(role).toString();
}

StepResultRow optimised(std::optional<qint64> before, std::optional<qint64> after, std::optional<qint64> trimmed,
                        std::optional<qint64> chunks) {
    StepResultRow result;
    result.outcome = "done";
    result.fragmentationBefore = before;
    result.fragmentationAfter = after;
    result.bytesTrimmed = trimmed;
    result.chunksFreed = chunks;
    return result;
}

void lightAndDark() {
    QTest::addColumn<QPalette>("palette");
    QPalette light(QColor(Qt::white));
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::Highlight, QColor(48, 140, 198));
    QPalette dark(QColor(40, 40, 40));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(61, 174, 233));
    QTest::newRow("light") << light;
    QTest::newRow("dark") << dark;
}

bool nearly(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

// The pixels inside a cell's outline that are not its shade, and their colours.
int pixelsOverTheShade(const QImage& image, const QRect& box, const QColor& shade, QSet<QRgb>& seen) {
    int count = 0;
    for (int y = box.top() + 1; y < box.bottom(); ++y)
        for (int x = box.left() + 1; x < box.right(); ++x)
            if (const QRgb pixel = image.pixel(x, y); pixel != shade.rgb()) {
                ++count;
                seen.insert(pixel);
            }
    return count;
}

}  // namespace

class TestDisksWindow : public QObject {
    Q_OBJECT

private slots:
    void optimiseFigures_data() {
        QTest::addColumn<StepResultRow>("result");
        QTest::addColumn<QString>("words");
        QTest::newRow("fragmentation") << optimised(73, 2, {}, {}) << "fragmentation 73% → 2%";
        QTest::newRow("trimmed") << optimised({}, {}, 1288490189, {}) << "1.2 GiB trimmed";
        QTest::newRow("mebibytes") << optimised({}, {}, 515391488, {}) << "491.5 MiB trimmed";
        QTest::newRow("chunks") << optimised({}, {}, {}, 3) << "3 chunks freed";
        QTest::newRow("one chunk") << optimised({}, {}, {}, 1) << "1 chunk freed";
        QTest::newRow("only before") << optimised(73, {}, {}, {}) << "";
        QTest::newRow("several") << optimised(40, 5, 1024, {}) << "fragmentation 40% → 5%, 1.0 KiB trimmed";
    }
    void optimiseFigures() {
        QFETCH(StepResultRow, result);
        QFETCH(QString, words);
        QCOMPARE(Words::optimiseFigures(result, QLocale::c()), words);
    }

    void words_data() {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        FilesystemRow row;
        row.mount = "/home";
        row.label = "Home";
        row.sizeBytes = qint64(40) << 30;
        row.usedBytes = qint64(12) << 30;
        QTest::newRow("ssd") << Words::medium("ssd") << "SSD";
        QTest::newRow("hdd") << Words::medium("hdd") << "hard disk";
        QTest::newRow("virtual") << Words::medium("virtual") << "virtual";
        QTest::newRow("mount and label") << Words::mountAndLabel(row) << "/home (Home)";
        QTest::newRow("usage") << Words::usage(row, QLocale::c()) << "12.0 GiB of 40.0 GiB used";
        QTest::newRow("never checked") << Words::lastCheck(row, QLocale::c()) << "never checked";
        QTest::newRow("never optimised") << Words::lastOptimise(row, QLocale::c()) << "never optimised";
        row.nextDoes = "trim";
        row.nextWhy = "last trimmed 8 days ago";
        QTest::newRow("next run") << Words::nextRun(row) << "trim (last trimmed 8 days ago)";
        StepResultRow check;
        check.when = QDateTime(QDate(2026, 12, 18), QTime(7, 58), Qt::UTC);
        check.outcome = "problem found";
        row.lastCheck = check;
        const QString date = QLocale::c().toString(check.when.toLocalTime(), QLocale::ShortFormat);
        QTest::newRow("verdict from the outcome") << Words::lastCheck(row, QLocale::c()) << date + ": problem found";
        row.lastCheck->outcome = "done";
        QTest::newRow("a clean check") << Words::lastCheck(row, QLocale::c()) << date + ": no problems found";
        StepResultRow failed = *row.lastCheck;
        failed.outcome = "failed";
        failed.step = "defragment";
        failed.text = "e4defrag could not run";
        row.lastOptimise = failed;
        QTest::newRow("a failed optimisation")
            << Words::lastOptimise(row, QLocale::c()) << date + ": defragment, failed: e4defrag could not run";
    }
    void words() {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // Light and dark themes: every shade the pictures and the table need stays apart.
    void coloursFollowTheTheme_data() { lightAndDark(); }
    void coloursFollowTheTheme() {
        QFETCH(QPalette, palette);
        using disks::CellKind;
        const QColor base = palette.color(QPalette::Base);
        QVERIFY(DisksColours::warningBackground(palette) != base);
        QCOMPARE(DisksColours::cell(palette, CellKind::Free, 0), base);
        // An empty chunk is told from unallocated space by its outline.
        QVERIFY(DisksColours::outline(palette, CellKind::Data) != DisksColours::outline(palette, CellKind::Free));
        QVERIFY(DisksColours::cell(palette, CellKind::Data, 100) != DisksColours::cell(palette, CellKind::Data, 50));
        QVERIFY(DisksColours::cell(palette, CellKind::Data, 1) != base);
        // The warning text reads on the theme's own background.
        const double contrast = std::abs(DisksColours::warning(palette).lightnessF() - palette.color(QPalette::Window).lightnessF());
        QVERIFY2(contrast > 0.25, qPrintable(QString::number(contrast)));
    }

    void statusThatIsNotAList_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("why");
        QTest::newRow("not JSON") << QByteArray("tidewick-disks: usage") << "not JSON";
        QTest::newRow("an object") << QByteArray("{}") << "not a list";
    }
    void statusThatIsNotAList() {
        QFETCH(QByteArray, json);
        QFETCH(QString, why);
        FakeDisksServices services;
        services.status = json;
        DisksWindow window(services);
        QCOMPARE(window.model()->rowCount(), 0);
        QVERIFY(!window.messageLabel()->isHidden());
        QVERIFY2(window.messageLabel()->text().contains(why), qPrintable(window.messageLabel()->text()));
    }

    void engineErrorIsShown() {
        FakeDisksServices services;
        services.statusError = "the disk tools cannot be started: No such file or directory";
        DisksWindow window(services);
        QVERIFY(window.messageLabel()->text().contains("No such file or directory"));
    }

    void oneRowPerFilesystemInWords() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        QCOMPARE(window.model()->rowCount(), 3);
        QCOMPARE(window.model()->columnCount(), 6);
        const int root = rowOf(window, "/"), home = rowOf(window, "/home"), efi = rowOf(window, "/boot/efi");
        QVERIFY(root >= 0 && home >= 0 && efi >= 0);
        QCOMPARE(cellText(window, home, DisksTableModel::Filesystem), QString("/home (Home)"));
        QCOMPARE(cellText(window, home, DisksTableModel::Medium), QString("hard disk"));
        QCOMPARE(cellText(window, root, DisksTableModel::Medium), QString("SSD"));
        QCOMPARE(cellText(window, root, DisksTableModel::Size), QString("64.0 MiB of 128.0 MiB used"));
        QCOMPARE(window.model()->index(root, DisksTableModel::Size).data(DisksTableModel::UsedShareRole).toDouble(), 0.5);
        QVERIFY(cellText(window, root, DisksTableModel::LastOptimise).endsWith(": defragment, fragmentation 73% → 2%"));
        QVERIFY(cellText(window, home, DisksTableModel::LastOptimise).endsWith(": consolidate free space, 3 chunks freed"));
        QVERIFY(cellText(window, efi, DisksTableModel::LastOptimise).endsWith(": trim, 1.2 GiB trimmed"));
        QCOMPARE(cellText(window, efi, DisksTableModel::LastCheck), QString("never checked"));
        QVERIFY(cellText(window, home, DisksTableModel::LastCheck).contains("scrub found 1 damaged block"));
        QCOMPARE(cellText(window, home, DisksTableModel::NextRun),
                 QString("nothing (held back until a check finds it sound)"));
        QCOMPARE(window.table()->accessibleName(), QString("Filesystems"));
    }

    // Not by colour alone: the icon and the words mark it too.
    void problemRowStandsOut() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        for (int row = 0; row < window.model()->rowCount(); ++row) {
            const bool problem = window.model()->rows()[row].mount == "/home";
            const QModelIndex first = window.model()->index(row, DisksTableModel::Filesystem);
            QCOMPARE(first.data(Qt::DecorationRole).isValid(), problem);
            QCOMPARE(first.data(Qt::BackgroundRole).isValid(), problem);
            QCOMPARE(first.data(Qt::AccessibleTextRole).toString().endsWith(": needs attention"), problem);
            window.table()->selectRow(row);
            QCOMPARE(!window.mapPane()->attentionLabel()->isHidden(), problem);
            if (problem) {
                QVERIFY2(window.mapPane()->attentionLabel()->text().contains("Needs attention: ") &&
                             window.mapPane()->attentionLabel()->text().contains("restore it from a backup"),
                         qPrintable(window.mapPane()->attentionLabel()->text()));
                const QColor tint = first.data(Qt::BackgroundRole).value<QColor>();
                QVERIFY(tint != QApplication::palette().color(QPalette::Base));
                QVERIFY(!first.data(Qt::DecorationRole).value<QIcon>().isNull());
            }
        }
    }

    // The selection paints over the row's tint: a selected problem row keeps
    // the warning hue in its selection, and its icon.
    void selectedProblemRowStaysMarked() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* table = window.table();
        const auto selectedColour = [&](int row) {
            table->selectRow(row);
            const QImage image = table->viewport()->grab().toImage();
            const QRect cell = table->visualRect(window.model()->index(row, DisksTableModel::Medium));
            return image.pixelColor(cell.right() - 2, cell.top() + 2);
        };
        const int home = rowOf(window, "/home"), root = rowOf(window, "/");
        const QColor problem = selectedColour(home), plain = selectedColour(root);
        const QPalette::ColorGroup group = table->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
        const QString seen = problem.name() + " and " + plain.name();
        QVERIFY2(nearly(plain, table->palette().color(group, QPalette::Highlight)), qPrintable(seen));
        QVERIFY2(!nearly(problem, plain), qPrintable(seen));
        QVERIFY2(nearly(problem, DisksColours::problemSelection(table->palette(), group)), qPrintable(seen));
        table->selectRow(home);
        QVERIFY(!window.model()->index(home, DisksTableModel::Filesystem).data(Qt::DecorationRole).value<QIcon>().isNull());
        // Not by colour alone: the problem selection's hue is apart from the plain one in both themes.
        for (const QPalette& theme : {QPalette(QColor(Qt::white)), QPalette(QColor(40, 40, 40))})
            QVERIFY(DisksColours::problemSelection(theme, QPalette::Active) != theme.color(QPalette::Active, QPalette::Highlight));
    }

    // The cells that hold extents of fragmented files are crossed in the
    // theme's own colours; the others show their shade alone.
    void fragmentedCellsAreCrossed_data() { lightAndDark(); }
    void fragmentedCellsAreCrossed() {
        QFETCH(QPalette, palette);
        disks::SpaceMap map;
        map.source = "getfsmap";
        map.deviceBytes = 64 * 4096;
        map.cellBytes = 4096;
        for (int i = 0; i < 64; ++i) {
            map.kinds += i % 8 == 7 ? 'f' : 'd';
            map.fill.push_back(i % 8 == 7 ? 0 : std::uint8_t(100 - i));
            map.fragmented.push_back(i % 5 == 1 && i % 8 != 7 ? std::uint8_t(1 + i % 3) : 0);
        }
        SpaceMapView view;
        view.setPalette(palette);
        view.setMap(map, "Space of /test now");
        view.resize(view.sizeHint());
        const QImage image = view.grab().toImage();
        int crossed = 0;
        for (int i = 0; i < 64; ++i) {
            const auto kind = static_cast<disks::CellKind>(map.kinds[size_t(i)]);
            const QColor shade = DisksColours::cell(palette, kind, map.fill[size_t(i)]);
            QSet<QRgb> seen;
            const int over = pixelsOverTheShade(image, view.cellRect(i), shade, seen);
            QStringList colours;
            for (const QRgb colour : seen) colours << QColor(colour).name();
            const QString where = QString("cell %1: %2 pixels of %3 over %4").arg(i).arg(over).arg(colours.join(' '), shade.name());
            if (map.fragmented[size_t(i)] == 0) {
                QVERIFY2(over == 0, qPrintable(where));
                continue;
            }
            ++crossed;
            // A cross, not a dot: at least one line's length of the cell.
            QVERIFY2(over >= view.cellRect(i).width() / 2, qPrintable(where));
            const QColor mark = DisksColours::mark(palette, shade);
            QVERIFY2(seen == QSet<QRgb>{mark.rgb()}, qPrintable(where));
            QVERIFY2(std::abs(mark.lightnessF() - shade.lightnessF()) > 0.3, qPrintable(where));
        }
        QCOMPARE(crossed, 12);
        QVERIFY2(view.accessibleDescription().contains("; 12 cells hold extents of fragmented files"),
                 qPrintable(view.accessibleDescription()));
    }

    // The optimised ext4's before picture has marks, its picture now none left,
    // and a picture without the field says it was not measured.
    void fragmentedCellsInWords() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.table()->selectRow(rowOf(window, "/"));
        const QString before = window.mapPane()->beforeView()->accessibleDescription();
        const QString now = window.mapPane()->nowView()->accessibleDescription();
        QVERIFY2(before.contains("; 74 cells hold extents of fragmented files"), qPrintable(before));
        QVERIFY2(now.contains("; 0 cells hold extents of fragmented files"), qPrintable(now));
        disks::SpaceMap unmeasured = *window.mapPane()->nowView()->map();
        unmeasured.fragmented.clear();
        QVERIFY(SpaceMapView::describe(unmeasured).endsWith("; fragmented files not measured for this picture"));
    }

    void picturesOfTheSelectedFilesystem_data() {
        QTest::addColumn<QString>("mount");
        QTest::addColumn<int>("cells");
        QTest::addColumn<int>("beforeCells");
        QTest::newRow("ext4 optimised") << "/" << 1024 << 1024;
        QTest::newRow("btrfs compacted") << "/home" << 64 << 64;
    }
    void picturesOfTheSelectedFilesystem() {
        QFETCH(QString, mount);
        QFETCH(int, cells);
        QFETCH(int, beforeCells);
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.table()->selectRow(rowOf(window, mount));
        MapPane* pane = window.mapPane();
        QVERIFY(pane->nowView()->isVisible());
        QVERIFY(pane->beforeView()->isVisible());
        QVERIFY(!pane->reasonLabel()->isVisible());
        QCOMPARE(int(pane->nowView()->map()->cells()), cells);
        QCOMPARE(int(pane->beforeView()->map()->cells()), beforeCells);
        QVERIFY(!pane->nowView()->map()->sameCells(*pane->beforeView()->map()));
        QCOMPARE(pane->nowView()->accessibleName(), "Space of " + mount + " now");
        QCOMPARE(pane->beforeView()->accessibleName(), "Space of " + mount + " before its last optimisation");
        QVERIFY(pane->nowView()->height() > 0);
    }

    // The compacted btrfs reads as such to a screen reader too.
    void halfEmptyChunksInWords() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.table()->selectRow(rowOf(window, "/home"));
        const QString before = window.mapPane()->beforeView()->accessibleDescription();
        const QString now = window.mapPane()->nowView()->accessibleDescription();
        QVERIFY2(before.contains("; 19 data cells less than half full"), qPrintable(before));
        QVERIFY2(now.contains("; 0 data cells less than half full"), qPrintable(now));
    }

    void noPictureGivesTheBarAndWhy_data() {
        QTest::addColumn<QString>("mount");
        QTest::addColumn<QString>("mapPath");
        QTest::addColumn<QString>("reason");
        QTest::newRow("vfat") << "/boot/efi" << "" << "FAT filesystems give no space map";
        QTest::newRow("never mapped") << "/" << "none" << "the next check draws one";
        QTest::newRow("unreadable map") << "/" << "unreadable" << "its map cannot be read";
    }
    void noPictureGivesTheBarAndWhy() {
        QFETCH(QString, mount);
        QFETCH(QString, mapPath);
        QFETCH(QString, reason);
        FakeDisksServices services;
        services.status = fixtureStatus();
        if (mapPath == "none")
            services.status.replace("\"" + fixtureFolder().toUtf8() + "/map-ext4.json\"", "null")
                .replace("\"" + fixtureFolder().toUtf8() + "/map-ext4-before.json\"", "null");
        if (mapPath == "unreadable") services.status.replace("/map-ext4.json", "/no-such-map.json");
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.table()->selectRow(rowOf(window, mount));
        MapPane* pane = window.mapPane();
        QVERIFY(!pane->nowView()->isVisible());
        QVERIFY(pane->reasonLabel()->isVisible());
        QVERIFY2(pane->reasonLabel()->text().contains(reason), qPrintable(pane->reasonLabel()->text()));
        QVERIFY2(pane->reasonLabel()->text().contains(" used. "), qPrintable(pane->reasonLabel()->text()));
    }

    void jobsAndTheRefreshAfterThem_data() {
        QTest::addColumn<bool>("check");
        QTest::newRow("Check now") << true;
        QTest::newRow("Optimise now") << false;
    }
    void jobsAndTheRefreshAfterThem() {
        QFETCH(bool, check);
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.table()->selectRow(rowOf(window, "/home"));
        QPushButton* button = check ? window.checkButton() : window.optimiseButton();
        QCOMPARE(button->accessibleName(), QString(check ? "Check now" : "Optimise now"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(services.jobs, QList<DisksJob>{check ? DisksJob::Check : DisksJob::OptimiseFiles});
        // One job at a time.
        QVERIFY(!window.checkButton()->isEnabled() && !window.optimiseButton()->isEnabled());
        QTest::mouseClick(window.checkButton(), Qt::LeftButton);
        QCOMPARE(services.jobs.size(), 1);
        const int readsBefore = services.statusReads;
        services.jobEnded();
        QCOMPARE(services.statusReads, readsBefore + 1);
        QVERIFY(window.checkButton()->isEnabled() && window.optimiseButton()->isEnabled());
        // The selection stays on the same filesystem.
        QCOMPARE(window.table()->selectionModel()->selectedRows().value(0).row(), rowOf(window, "/home"));
    }

    void jobThatCannotStart() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        services.refuseJobs = true;
        DisksWindow window(services);
        QTest::mouseClick(window.checkButton(), Qt::LeftButton);
        QVERIFY(window.messageLabel()->text().contains("is not in the drive folder"));
        QVERIFY(window.checkButton()->isEnabled());
    }

    void resultsChangedRefreshes() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        QVERIFY(services.resultsChanged);
        services.status = manyFilesystemsStatus(5);
        services.resultsChanged();
        QCOMPARE(window.model()->rowCount(), 5);
    }

    void keyboardReachesEverything() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        window.table()->setFocus();
        QTest::keyClick(window.table(), Qt::Key_Home);
        QTest::keyClick(window.table(), Qt::Key_Down);
        QCOMPARE(window.table()->selectionModel()->selectedRows().value(0).row(), 1);
        QCOMPARE(window.mapPane()->nowView()->accessibleName(),
                 "Space of " + window.model()->rows()[1].mount + " now");
        QVERIFY(window.checkButton()->text().contains("&C"));
        QVERIFY(window.optimiseButton()->text().contains("&O"));
    }

    void opensQuicklyWithFortyFilesystems() {
        FakeDisksServices services;
        services.status = manyFilesystemsStatus(40);
        QElapsedTimer clock;
        clock.start();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        const qint64 ms = clock.elapsed();
        QCOMPARE(window.model()->rowCount(), 40);
        QVERIFY2(ms < 300, qPrintable(QString("%1 ms").arg(ms)));
    }
};

QTEST_MAIN(TestDisksWindow)
#include "test_disks_window.moc"
