// The Tidewick Disks window in-process, on a fake of its services: the rows
// and their words, the problem row, the pictures of the selected filesystem,
// the two jobs and the refresh after them, and the selected filesystem's own
// Analyse, Check and Optimise.

#include "window/DisksWindow.h"
#include "FixtureStatus.h"
#include "window/MapPane.h"
#include "window/DetailsPane.h"
#include "window/ElidedLabel.h"
#include "window/MapLegend.h"
#include "window/Palette.h"
#include "window/RowVerdict.h"
#include "window/RowActions.h"
#include "window/SpaceMapView.h"
#include "window/StatusRows.h"
#include "plan/StatusReport.h"
#include "state/Results.h"

#include <QApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStyleFactory>

#include <array>
#include <climits>
#include <cmath>
#include <memory>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTest>

namespace {

// Answers the window in place of the platform. Status and unheld plans are answered within the
// call itself, so tests need not wait for them; requests are recorded, and callbacks are kept for
// the test to fire. The window takes it by reference, so each test declares it before the window
// and it outlives the window.
class FakeDisksServices : public DisksServices {
public:
    // Handed over as it stands at each read. Changing it under an open window shows nothing until
    // the window reads again: at a job's end, through resultsChanged or by refresh().
    QByteArray status;
    QString statusError;
    // The window already reads once while it is constructed, so tests compare this count with one
    // taken just before the step they look at.
    int statusReads = 0;
    // Holds the jobs for all filesystems. Those for a single one go to jobsFor, so a test can tell
    // which of the two ways a button took.
    QList<DisksJob> jobs;
    // The callback of the job started last, of either kind. A test calls it to end the job: with
    // an empty text for a normal end, with a reason where the job cannot be followed.
    JobEnded jobEnded;
    std::function<void()> onStart;  // called as a job starts, as a platform's own may call `ended` at once
    // The callback the window leaves with watchResults. Calling it plays the part of new results
    // being kept while the window is open.
    std::function<void()> resultsChanged;
    // Makes both ways of starting a job fail with an error text.
    bool refuseJobs = false;

    // Calls `done` before it returns, so a window has its rows, or its message, as soon as its
    // constructor ends.
    void readStatus(std::function<void(const QByteArray&, const QString&)> done) override {
        ++statusReads;
        done(status, statusError);
    }
    // Reads the real file, so the fixture's map paths lead to real pictures. A path that cannot be
    // opened gives empty bytes, which is how a test gets the unreadable map.
    QByteArray readMapFile(const QString& path) override {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool startJob(DisksJob job, JobEnded ended, QString& error) override {
        // A refusal comes before anything is recorded: `jobs` and `jobEnded` stay as they were,
        // and only the error text goes back.
        if (refuseJobs) {
            error = "C:\\WINDOWS\\SCANDSKW.EXE is not in the drive folder";
            return false;
        }
        jobs << job;
        // Kept before onStart is called, since onStart may call jobEnded at once. In the other
        // order it would find the callback of an earlier job, or none.
        jobEnded = std::move(ended);
        if (onStart) onStart();
        return true;
    }
    // The jobs for one filesystem: the job and the UUID.
    QList<QPair<DisksJob, QString>> jobsFor;
    // Refuses and records as startJob does, with the UUID beside the job, but does not call
    // onStart: a job for one filesystem ends only when the test calls jobEnded.
    bool startJobFor(DisksJob job, const QString& uuid, JobEnded ended, QString& error) override {
        if (refuseJobs) {
            error = "C:\\WINDOWS\\SCANDSKW.EXE is not in the drive folder";
            return false;
        }
        jobsFor << qMakePair(job, uuid);
        jobEnded = std::move(ended);
        return true;
    }
    // The plans asked for, and the lines each job's plan gives ("" with planError: it failed).
    QStringList plansRead;
    // When it is not empty, it is given as the error in place of a plan, for both kinds of plan.
    QString planError;
    // With holdPlans, a plan's answer waits in heldPlans until the test gives it.
    bool holdPlans = false;
    // Callbacks in the order they were asked for. Cancelling does not remove them, so a test can
    // still deliver an answer after the window has given it up.
    QList<std::function<void(const QString&, const QString&)>> heldPlans;
    int plansCancelled = 0;
    // Takes one of three ways, tried in this order: the answer is held, it fails with planError,
    // or it comes at once with a plan. The request is recorded first, so plansRead has it
    // whichever way follows.
    void readPlan(DisksJob job, const QString& uuid,
                  std::function<void(const QString&, const QString&)> done) override {
        const QString which = job == DisksJob::Check ? "check" : "optimise";
        plansRead << which + ' ' + uuid;
        // append returns nothing, so this return keeps the callback and leaves the function in one
        // step. Without it the plan would be answered below with a callback already moved away.
        if (holdPlans) return heldPlans.append(std::move(done));
        if (!planError.isEmpty()) return done({}, planError);
        done(QString("/home: %1 step would run (due)\nPlan: 1 steps would run, 0 skipped\n").arg(which), {});
    }
    // Keeps one watcher; a second call would replace the first.
    void watchResults(std::function<void()> changed) override { resultsChanged = std::move(changed); }
    // Counts the calls and does nothing else, so a test sees exactly when the window gave an
    // analysis up.
    void cancelPlans() override { ++plansCancelled; }
};

// Finds a row by its mount, so the tests do not depend on the order the model keeps its rows in.
// Gives -1 when no row has that mount.
int rowOf(const DisksWindow& window, const QString& mount) {
    const auto& rows = window.model()->rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].mount == mount) return i;
    return -1;
}

// Asks the model through data(), the way the table does, so what is compared is what the view is
// given. A role without a value comes back as an empty string.
QString cellText(const DisksWindow& window, int row, int column, int role = Qt::DisplayRole) {
    return window.model()->index(row, column).data(role).toString();
}

// Builds the result of a finished optimisation from its figures. An argument of {} means the
// figure was not measured, which is not the same as 0: with 0 files moved, 13 and 13 read as one
// measurement, while with no count given the pair stays a change.
StepResultRow optimised(std::optional<qint64> before, std::optional<qint64> after, std::optional<qint64> trimmed,
                        std::optional<qint64> chunks, std::optional<qint64> moved = std::nullopt) {
    StepResultRow result;
    result.outcome = "done";
    const auto figure = [](std::optional<qint64> value) {
        // The figures are unsigned, the arguments signed so that plain numbers fit. An absent
        // value stays absent instead of turning into 0; a negative one would wrap to a huge
        // figure, so callers give none.
        return value ? std::optional<std::uint64_t>(std::uint64_t(*value)) : std::nullopt;
    };
    result.figures.fragmentationBefore = figure(before);
    result.figures.fragmentationAfter = figure(after);
    result.figures.bytesTrimmed = figure(trimmed);
    result.figures.chunksFreed = figure(chunks);
    result.figures.filesMoved = figure(moved);
    return result;
}

// Called from the _data slots of tests that must hold in both themes. It adds the column as well
// as the two rows, so a caller can add further rows after it but must not add the column itself.
void lightAndDark() {
    QTest::addColumn<QPalette>("palette");
    // A palette built from one colour derives its other roles from it. The roles the shades are
    // compared with are then set by hand, and setColor without a group sets them for active,
    // inactive and disabled alike.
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

// Allows a difference of 3 in each of red, green and blue and ignores alpha. (48, 140, 198) and
// (50, 138, 200) differ by 2 in each and are near; with a green of 144 they would not be.
bool nearly(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

// The pixels inside a cell's outline that are not its shade, and their colours.
int pixelsOverTheShade(const QImage& image, const QRect& box, const QColor& shade, QSet<QRgb>& seen) {
    // The caller's set is added to, not cleared, so each cell needs a fresh one to tell its own
    // colours.
    int count = 0;
    // Leaves one pixel free on each side for the outline. QRect's bottom() is the last row inside
    // the box: for a box from 0 with a height of 10 it is 9, so y runs from 1 to 8.
    for (int y = box.top() + 1; y < box.bottom(); ++y)
        for (int x = box.left() + 1; x < box.right(); ++x)
            if (const QRgb pixel = image.pixel(x, y); pixel != shade.rgb()) {
                ++count;
                seen.insert(pixel);
            }
    return count;
}

// Both times are fixed in UTC, so the rows are the same wherever the tests run; only their words
// change with the local time zone.
const QDateTime kChecked(QDate(2026, 12, 18), QTime(8, 10), Qt::UTC);
const QDateTime kSince(QDate(2026, 12, 1), QTime(8, 10), Qt::UTC);

// The date as the words are expected to give it, in local time. At 10 hours behind UTC, 08:10 on
// 18 December is 22:10 on the 17th, so an expected text must be formed from the time and not
// written out.
QString day(const QDateTime& when) { return QLocale::c().toString(when.toLocalTime().date(), QLocale::ShortFormat); }

// A row as `status --json` gives it: the last check's outcome and words, and
// the kept verdict when `kind` is not empty.
FilesystemRow checkedRow(const QString& outcome, const QString& words, const QString& kind = {},
                         const QString& reason = {}) {
    FilesystemRow row;
    row.mount = "/srv/data";
    row.device = "/dev/sdb1";
    row.type = "ext4";
    // An empty outcome leaves lastCheck without a value, which is how a filesystem that was never
    // checked looks. An empty text with an outcome is something else: a check that ran and said
    // nothing.
    if (!outcome.isEmpty()) {
        StepResultRow check;
        check.when = kChecked;
        check.outcome = outcome;
        check.text = words;
        row.lastCheck = check;
    }
    // Follows the outcome alone, not the kept verdict: a row with the outcome "done" and the kind
    // "attention", as for a sound filesystem on a failing disk, has no problem set here.
    row.problem = outcome == "problem found";
    row.verdictKind = kind;
    row.verdictReason = reason;
    row.nextDoes = "nothing is due";
    return row;
}

// Builds a disk without a serial, a time of reading, a start of the problem or a self-test. A test
// sets those it needs, and the sentences leave out what is not set.
DiskHealthRow disk(const QString& device, const QString& health, const QString& summary = {}) {
    DiskHealthRow row;
    row.device = device;
    row.model = "TW Model 2000";
    row.health = health;
    row.summary = summary;
    return row;
}

// The CIE L*a*b* distance of two colours as the eye sees them (sRGB, D65):
// about 2 is just told apart side by side, 10 at a glance.
double perceivedDistance(const QColor& a, const QColor& b) {
    // Goes from sRGB to linear light, then to XYZ divided by the D65 white, then to L*, a* and b*.
    // White comes out near (100, 0, 0) and black at (0, 0, 0), so the two are about 100 apart.
    const auto lab = [](const QColor& colour) {
        // Undoes the sRGB curve, which is a straight line near black and a power above it. Without
        // this step dark shades would come out further apart than they look.
        const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        const double r = linear(colour.redF()), g = linear(colour.greenF()), bl = linear(colour.blueF());
        const double x = (0.4124 * r + 0.3576 * g + 0.1805 * bl) / 0.95047, y = 0.2126 * r + 0.7152 * g + 0.0722 * bl,
                     z = (0.0193 * r + 0.1192 * g + 0.9505 * bl) / 1.08883;
        // The cube root is too steep near zero, so small values take the straight line that joins
        // it. At 0 it gives 16/116, which makes L* exactly 0 for black.
        const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
        return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
    };
    const auto p = lab(a), q = lab(b);
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

}  // namespace

// Qt Test runs each private slot as a test of its own. Where a slot has a partner ending in _data,
// that one fills a table first and the test runs once for each of its rows, fetching the columns
// by name. Tests of the window set the fake's status before they build the window, because the
// constructor already reads it.
class TestDisksWindow : public QObject {
    Q_OBJECT

private slots:
    void optimiseFigures_data() {
        QTest::addColumn<StepResultRow>("result");
        QTest::addColumn<QString>("words");
        QTest::newRow("fragmentation") << optimised(73, 2, {}, {}) << "fragmentation 73% → 2%";
        // 1288490189 / 2^30 is 1.2, so the figure is told in GiB with one decimal.
        QTest::newRow("trimmed") << optimised({}, {}, 1288490189, {}) << "1.2 GiB trimmed";
        // 515391488 / 2^20 is about 491.52. It is less than one GiB, so it stays in MiB and is
        // rounded to 491.5.
        QTest::newRow("mebibytes") << optimised({}, {}, 515391488, {}) << "491.5 MiB trimmed";
        QTest::newRow("chunks") << optimised({}, {}, {}, 3) << "3 chunks freed";
        QTest::newRow("one chunk") << optimised({}, {}, {}, 1) << "1 chunk freed";
        // A fragmentation without its second measurement says nothing about a change, so no words
        // are given for it.
        QTest::newRow("only before") << optimised(73, {}, {}, {}) << "";
        // Figures that were measured are joined by a comma, and the absent chunks leave no gap.
        // 1024 bytes are exactly 1.0 KiB.
        QTest::newRow("several") << optimised(40, 5, 1024, {}) << "fragmentation 40% → 5%, 1.0 KiB trimmed";
        // Measured and nothing to move: one figure, not a change that did not happen.
        QTest::newRow("measured only") << optimised(13, 13, {}, {}, 0) << "fragmentation 13%";
        // Files were moved here, so the change is told even though both ends are 51: the run did
        // work and it did not help.
        QTest::newRow("moved, no better") << optimised(51, 51, {}, {}, 3) << "fragmentation 51% → 51%";
        QTest::newRow("moved") << optimised(40, 5, {}, {}, 2) << "fragmentation 40% → 5%";
    }
    void optimiseFigures() {
        // The C locale fixes the decimal point, so the expected words hold on a machine with other
        // settings.
        QFETCH(StepResultRow, result);
        QFETCH(QString, words);
        QCOMPARE(StatusWords::optimiseFigures(result, QLocale::c()), words);
    }

    // Every figure the engine keeps of a step reaches the window by the name
    // the engine writes it with (the last optimisation's, where `status`
    // gives them).
    void everyFigureOfTheStatusIsRead() {
        disks::StepFigures figures;
        std::uint64_t value = 1;
        // Each figure gets a value of its own: 1000003, 2000006, 3000009 and so on. Two figures
        // read under each other's name would then differ from what was written, which equal values
        // would hide.
        for (const disks::FigureField& field : disks::figureFields()) figures.*field.field = value++ * 1000003;
        disks::LastResult last;
        last.when = 1766000000;
        last.step = "defragment";
        last.figures = figures;
        disks::StatusRow status;
        status.mount = "/home";
        status.lastOptimise = last;
        QString error;
        // A full round trip: the engine's own writer makes the text and the window's own parser
        // reads it. Neither side's names are written out here, so the test fails when just one of
        // them changes.
        const auto rows = parseStatus(QByteArray::fromStdString(disks::statusJson({status})), error);
        QVERIFY2(rows && rows->size() == 1, qPrintable(error));
        const std::optional<StepResultRow>& result = rows->first().lastOptimise;
        QVERIFY(result);
        // The same pointer to member reads both sides, so a figure added to figureFields() is
        // covered without a change here. The field's name is the message, which tells which figure
        // was lost.
        for (const disks::FigureField& field : disks::figureFields())
            QVERIFY2(result->figures.*field.field == figures.*field.field, field.name);
    }

    // The engine's words for a verdict's kind, a check's outcome and a disk's
    // health, as `status --json` writes them, are the ones the window knows:
    // each comes back as what it was (a word the window did not know would
    // read as OK, or be shown as it is).
    void everyWordOfTheStatusIsKnown() {
        // Writes one status with the engine's code and reads it back with the window's. A text
        // that does not give exactly one row becomes an empty row, so nothing is taken from a list
        // that is not there.
        const auto read = [](const disks::StatusRow& status) {
            QString error;
            const auto rows = parseStatus(QByteArray::fromStdString(disks::statusJson({status})), error);
            return rows && rows->size() == 1 ? rows->first() : FilesystemRow{};
        };
        for (const VerdictKind kind : {VerdictKind::Ok, VerdictKind::Attention, VerdictKind::NotChecked,
                                       VerdictKind::Waiting, VerdictKind::NeverChecked}) {
            disks::StatusRow status;
            status.mount = "/home";
            status.verdict.kind = kind;
            // Compared as numbers, so that a failure prints both values.
            QCOMPARE(int(verdictOf(read(status), QLocale::c()).kind), int(kind));
        }
        // Without a kept verdict the last check's outcome gives the kind.
        const QList<QPair<disks::Outcome, VerdictKind>> outcomes{{disks::Outcome::Done, VerdictKind::Ok},
                                                                 {disks::Outcome::Skipped, VerdictKind::NotChecked},
                                                                 {disks::Outcome::ProblemFound, VerdictKind::Attention},
                                                                 {disks::Outcome::Failed, VerdictKind::Attention},
                                                                 {disks::Outcome::Stopped, VerdictKind::Waiting}};
        for (const auto& [outcome, kind] : outcomes) {
            disks::StatusRow status;
            status.mount = "/home";
            // lastCheck is optional and has to be given a value before its fields are set; without
            // one the row would count as never checked.
            status.lastCheck = disks::LastResult{};
            status.lastCheck->when = 1766000000;
            status.lastCheck->outcome = outcome;
            FilesystemRow row = read(status);
            // A kept verdict comes before the last check's outcome. It is cleared here so that
            // only the outcome can decide the kind.
            row.verdictKind.clear();
            QVERIFY(row.lastCheck);
            QCOMPARE(int(verdictOf(row, QLocale::c()).kind), int(kind));
        }
        const QList<QPair<disks::DiskHealth, QString>> healths{{disks::DiskHealth::Ok, "OK"},
                                                               {disks::DiskHealth::Problem, "Problem on /dev/sda"},
                                                               {disks::DiskHealth::NotReported, "Not reported"},
                                                               {disks::DiskHealth::NotRead, "Not read"}};
        for (const auto& [health, words] : healths) {
            disks::StatusRow status;
            status.mount = "/home";
            disks::DiskRecord disk;
            disk.device = "/dev/sda";
            disk.health = health;
            disk.checked = 1766000000;
            // With a single disk the words carry no count; "(2 disks)" and the like come only with
            // more than one.
            status.disks = {disk};
            QCOMPARE(healthWords(read(status)), words);
        }
    }

    void words_data() {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        // One row is changed step by step through this function. The words are worked out at each
        // newRow, so a later change does not reach an earlier line, but the order counts: "never
        // checked" has to come before lastCheck is set.
        FilesystemRow row;
        row.mount = "/home";
        row.label = "Home";
        // Widened before the shift, since 40 << 30 does not fit a 32-bit int. It is 40 GiB, with
        // 12 GiB of it used.
        row.sizeBytes = qint64(40) << 30;
        row.usedBytes = qint64(12) << 30;
        QTest::newRow("ssd") << StatusWords::medium("ssd") << "SSD";
        QTest::newRow("hdd") << StatusWords::medium("hdd") << "hard disk";
        QTest::newRow("virtual") << StatusWords::medium("virtual") << "virtual";
        QTest::newRow("mount and label") << StatusWords::mountAndLabel(row) << "/home (Home)";
        QTest::newRow("usage") << StatusWords::usage(row, QLocale::c()) << "12.0 GiB of 40.0 GiB used";
        QTest::newRow("never checked") << StatusWords::lastCheck(row, QLocale::c()) << "never checked";
        QTest::newRow("never optimised") << StatusWords::lastOptimise(row, QLocale::c()) << "never optimised";
        row.nextDoes = "trim";
        // The flag tells a step that runs from one that is left out. The short words name only
        // what the run does; the whole ones give each step's reason and say "skipped" for the
        // second.
        row.nextWhy = {{"trim", true, "last trimmed 8 days ago"}, {"defragment", false, "on battery"}};
        QTest::newRow("next run") << StatusWords::nextRun(row) << "trim";
        QTest::newRow("next run, whole") << StatusWords::nextRunWhole(row)
                                         << "trim (trim: last trimmed 8 days ago; defragment skipped: on battery)";
        StepResultRow check;
        check.when = QDateTime(QDate(2026, 12, 18), QTime(7, 58), Qt::UTC);
        check.outcome = "problem found";
        row.lastCheck = check;
        // The expected dates are formed as local time in the C locale, so the test holds in any
        // time zone. The short words have the date alone, the whole ones the time as well.
        const QString date = QLocale::c().toString(check.when.toLocalTime(), QLocale::ShortFormat);
        const QString shortDate = QLocale::c().toString(check.when.toLocalTime().date(), QLocale::ShortFormat);
        // The check has an outcome but no text yet, so its outcome is what can be told.
        QTest::newRow("verdict from the outcome")
            << StatusWords::lastCheck(row, QLocale::c()) << shortDate + ": problem found";
        row.lastCheck->text = "error record: 2 errors recorded";
        QTest::newRow("the check's words, whole")
            << StatusWords::lastCheckWhole(row, QLocale::c()) << date + ": error record: 2 errors recorded";
        row.lastCheck->outcome = "done";
        QTest::newRow("a clean check") << StatusWords::lastCheck(row, QLocale::c())
                                       << shortDate + ": no problems found";
        // The text still speaks of 2 errors, but the short words come from the outcome: a skipped
        // check is not told as one that found nothing.
        row.lastCheck->outcome = "skipped";
        QTest::newRow("a check that could not look")
            << StatusWords::lastCheck(row, QLocale::c()) << shortDate + ": could not look";
        // A copy of the check, so it has the same time and the same date in its words. The fields
        // that make it a failed optimisation are then overwritten.
        StepResultRow failed = *row.lastCheck;
        failed.outcome = "failed";
        failed.step = "defragment";
        failed.text = "e4defrag could not run";
        row.lastOptimise = failed;
        QTest::newRow("a failed optimisation")
            << StatusWords::lastOptimise(row, QLocale::c()) << shortDate + ": defragment, failed";
        QTest::newRow("a failed optimisation, whole") << StatusWords::lastOptimiseWhole(row, QLocale::c())
                                                      << date + ": defragment, failed: e4defrag could not run";
        // Replaces the failed result as a whole, so the time and the step have to be set again.
        // With figures to tell, the short words leave the step out and the whole words give both.
        row.lastOptimise = optimised(73, 2, {}, {});
        row.lastOptimise->when = check.when;
        row.lastOptimise->step = "defragment";
        QTest::newRow("figures name the step")
            << StatusWords::lastOptimise(row, QLocale::c()) << shortDate + ": fragmentation 73% → 2%";
        QTest::newRow("figures name the step, whole")
            << StatusWords::lastOptimiseWhole(row, QLocale::c()) << date + ": defragment, fragmentation 73% → 2%";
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
        // A free cell is drawn in the table's own background. The two checks on data cells that
        // follow make sure that nothing in use is taken for it.
        QCOMPARE(DisksColours::cell(palette, CellKind::Free, 0), base);
        // An empty chunk is told from unallocated space by its outline.
        QVERIFY(DisksColours::outline(palette, CellKind::Data) != DisksColours::outline(palette, CellKind::Free));
        QVERIFY(DisksColours::cell(palette, CellKind::Data, 100) != DisksColours::cell(palette, CellKind::Data, 50));
        // Even 1% of use must show: a nearly empty data cell in the background's colour would read
        // as free space.
        QVERIFY(DisksColours::cell(palette, CellKind::Data, 1) != base);
        // The warning text reads on the theme's own background.
        const double contrast =
            std::abs(DisksColours::warning(palette).lightnessF() - palette.color(QPalette::Window).lightnessF());
        // Lightness runs from 0 to 1. The dark palette's window, (40, 40, 40), has about 0.16, so
        // the warning must be lighter than about 0.41 there; on the white one it must be darker
        // than 0.75.
        QVERIFY2(contrast > 0.25, qPrintable(QString::number(contrast)));
    }

    void statusThatIsNotAList_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("why");
        // Two ways to be wrong: bytes that do not parse at all, such as a tool's usage text, and
        // valid JSON that is an object where a list is needed. Each has to be named in the
        // message.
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
        // The window is not shown in this test, so isVisible() would be false for the label in any
        // case. isHidden() tells whether the label itself was hidden.
        QVERIFY(!window.messageLabel()->isHidden());
        QVERIFY2(window.messageLabel()->text().contains(why), qPrintable(window.messageLabel()->text()));
    }

    void engineErrorIsShown() {
        FakeDisksServices services;
        // The status stays empty beside the error. The message has to give the engine's reason and
        // not complain about bytes that are no JSON.
        services.statusError = "the disk tools cannot be started: No such file or directory";
        DisksWindow window(services);
        QVERIFY(window.messageLabel()->text().contains("No such file or directory"));
    }

    void oneRowPerFilesystemInWords() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        QCOMPARE(window.model()->rowCount(), 4);
        QCOMPARE(window.model()->columnCount(), 8);
        const int root = rowOf(window, "/"), home = rowOf(window, "/home"), efi = rowOf(window, "/boot/efi");
        QVERIFY(root >= 0 && home >= 0 && efi >= 0);
        QCOMPARE(cellText(window, home, DisksTableModel::Filesystem), QString("/home (Home)"));
        QCOMPARE(cellText(window, home, DisksTableModel::Medium), QString("hard disk"));
        QCOMPARE(cellText(window, root, DisksTableModel::Medium), QString("SSD"));
        QCOMPARE(cellText(window, root, DisksTableModel::Size), QString("64.0 MiB of 128.0 MiB used"));
        // 64 MiB of 128 MiB is a share of 0.5, given under a role of its own beside the words.
        QCOMPARE(window.model()->index(root, DisksTableModel::Size).data(DisksTableModel::UsedShareRole).toDouble(),
                 0.5);
        // Only the end is compared, because the date in front depends on the local time zone. The
        // verdicts below are compared whole, since the date in them is part of the engine's text.
        QVERIFY(cellText(window, root, DisksTableModel::LastOptimise).endsWith(": fragmentation 73% → 2%"));
        QVERIFY(cellText(window, home, DisksTableModel::LastOptimise).endsWith(": 3 chunks freed"));
        QVERIFY(cellText(window, efi, DisksTableModel::LastOptimise).endsWith(": 1.2 GiB trimmed"));
        QCOMPARE(cellText(window, efi, DisksTableModel::LastCheck), QString("never checked"));
        QVERIFY(cellText(window, home, DisksTableModel::LastCheck).endsWith(": problem found"));
        QCOMPARE(cellText(window, home, DisksTableModel::NextRun), QString("scrub"));
        // The verdict leads each row, the kept one where the engine gives it.
        const int data = rowOf(window, "/srv/data");
        QCOMPARE(cellText(window, root, DisksTableModel::Verdict), QString("OK"));
        QCOMPARE(cellText(window, home, DisksTableModel::Verdict),
                 QString("Needs attention: the disk /dev/sda under it reports a health problem: 3120 reallocated "
                         "sectors, 24 pending; 1 damaged file (1 block that cannot be corrected), damaged since "
                         "2026-12-01"));
        QCOMPARE(cellText(window, data, DisksTableModel::Verdict),
                 QString("Not checked: this kernel cannot check xfs while mounted"));
        QCOMPARE(cellText(window, efi, DisksTableModel::Verdict), QString("Never checked"));
        // No date and no figures here: the reason why this filesystem is not defragmented stands
        // in their place.
        QCOMPARE(cellText(window, data, DisksTableModel::LastOptimise),
                 QString("not defragmented: its files share blocks (reflink), and moving them would unshare them"));
        QCOMPARE(window.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Verdict"));
        // The worst disk's health, in words; the figures in the details.
        QCOMPARE(cellText(window, home, DisksTableModel::Health), QString("Problem on /dev/sda"));
        QCOMPARE(cellText(window, data, DisksTableModel::Health), QString("Not reported"));
        QCOMPARE(cellText(window, efi, DisksTableModel::Health), QString("OK"));
        QVERIFY(!window.table()->isColumnHidden(DisksTableModel::Health));
        QCOMPARE(window.table()->accessibleName(), QString("Filesystems"));
    }

    // Not by colour alone: the icon and the words mark it too; a row that
    // could not be checked carries the icon, not the tint.
    void problemRowStandsOut() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        for (int row = 0; row < window.model()->rowCount(); ++row) {
            const QString mount = window.model()->rows()[row].mount;
            // The fixture has one row of each marked kind. The other two must carry no mark, so
            // each check compares with these flags instead of only asking whether a mark is there.
            const bool problem = mount == "/home", notChecked = mount == "/srv/data";
            const QModelIndex first = window.model()->index(row, DisksTableModel::Verdict);
            QCOMPARE(first.data(Qt::DecorationRole).isValid(), problem || notChecked);
            // A background is valid on the problem row alone. A row that was not checked has an
            // icon too, but tinting it would make it look like a finding.
            QCOMPARE(first.data(Qt::BackgroundRole).isValid(), problem);
            QCOMPARE(first.data(Qt::AccessibleTextRole).toString().startsWith("Needs attention"), problem);
            // Selecting the row fills the details pane at once, so its text can be read on the
            // next line.
            window.table()->selectRow(row);
            const QString details = window.detailsPane()->text();
            QVERIFY2(details.contains(mount), qPrintable(details));
            QCOMPARE(window.detailsPane()->headline()->text().startsWith("⚠ "), problem || notChecked);
            if (problem) {
                // The details have to hold the verdict, the check's own words, the advice, the
                // next run and the disk's figures. Each is looked for by itself, so a failure
                // names the sentence that is missing.
                for (const char* words :
                     {"Needs attention: the disk /dev/sda under it reports a health problem: 3120 reallocated "
                      "sectors, 24 pending; 1 damaged file (1 block that cannot be corrected), damaged since "
                      "2026-12-01",
                      "found a problem: the disk /dev/sda under it reports a health problem: 3120 reallocated "
                      "sectors, 24 pending; 1 damaged file",
                      "Back up now, and replace the disk.", "The next normal run does: scrub.",
                      "device stats: 3 new device errors; scrub: 1 uncorrectable error",
                      "/dev/sda (TW Model 2000, serial TW2K-7781): health problem, 3120 reallocated sectors, 24 "
                      "pending"})
                    QVERIFY2(details.contains(words), qPrintable(words + QString(" in:\n") + details));
                const QColor tint = first.data(Qt::BackgroundRole).value<QColor>();
                QVERIFY(tint != QApplication::palette().color(QPalette::Base));
                QVERIFY(!first.data(Qt::DecorationRole).value<QIcon>().isNull());
            }
            if (notChecked)
                QVERIFY2(details.contains("The command: xfs_repair -n /dev/sdb1") &&
                             details.contains("Defragment skipped: files share blocks (reflink).") &&
                             details.contains("Not defragmented: its files share blocks (reflink), and moving them "
                                              "would unshare them."),
                         qPrintable(details));
        }
    }

    // The selection paints over the row's tint: a selected problem row keeps
    // the warning hue in its selection, and its icon.
    void selectedProblemRowStaysMarked() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.show();
        // The colour is taken from a grabbed picture, so the table has to have its final layout
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* table = window.table();
        // Selects the row, then takes the colour two pixels inside the top right corner of its
        // medium cell. That point is clear of the cell's edge and of a short word that starts at
        // the left.
        const auto selectedColour = [&](int row) {
            table->selectRow(row);
            const QImage image = table->viewport()->grab().toImage();
            const QRect cell = table->visualRect(window.model()->index(row, DisksTableModel::Medium));
            return image.pixelColor(cell.right() - 2, cell.top() + 2);
        };
        const int home = rowOf(window, "/home"), root = rowOf(window, "/");
        // The second call moves the selection, so each colour is taken while its own row is the
        // selected one.
        const QColor problem = selectedColour(home), plain = selectedColour(root);
        // An inactive window paints its selection in another colour group. The test does not force
        // the window to be active, so it compares with the group that is in use.
        const QPalette::ColorGroup group = table->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
        const QString seen = problem.name() + " and " + plain.name();
        QVERIFY2(nearly(plain, table->palette().color(group, QPalette::Highlight)), qPrintable(seen));
        // Not near each other and near the expected colour are both needed: without the first
        // check, a problem colour equal to the plain highlight would pass.
        QVERIFY2(!nearly(problem, plain), qPrintable(seen));
        QVERIFY2(nearly(problem, DisksColours::problemSelection(table->palette(), group)), qPrintable(seen));
        table->selectRow(home);
        QVERIFY(
            !window.model()->index(home, DisksTableModel::Verdict).data(Qt::DecorationRole).value<QIcon>().isNull());
        // Not by colour alone: the problem selection's hue is apart from the plain one in both themes.
        for (const QPalette& theme : {QPalette(QColor(Qt::white)), QPalette(QColor(40, 40, 40))})
            QVERIFY(DisksColours::problemSelection(theme, QPalette::Active) !=
                    theme.color(QPalette::Active, QPalette::Highlight));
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
        // Every eighth cell is free and the others are data, with fills going down from 100 to 38.
        // The marks fall on 1, 6, 11 and so on to 61, which are 13 cells, but 31 is a free one (31
        // % 8 is 7), so 12 are left.
        for (int i = 0; i < 64; ++i) {
            map.kinds += i % 8 == 7 ? 'f' : 'd';
            map.fill.push_back(i % 8 == 7 ? 0 : std::uint8_t(100 - i));
            map.fragmented.push_back(i % 5 == 1 && i % 8 != 7 ? std::uint8_t(1 + i % 3) : 0);
        }
        SpaceMapView view;
        view.setPalette(palette);
        view.setMap(map, "Space of /test now");
        // The grab has the size of the widget. At its size hint the view has room for its cells
        // without being shown in a window.
        view.resize(view.sizeHint());
        const QImage image = view.grab().toImage();
        int crossed = 0;
        for (int i = 0; i < 64; ++i) {
            // A kind is kept in the map as one character, 'd' or 'f' here, which is also the value
            // of the enum, so a cast is enough.
            const auto kind = static_cast<disks::CellKind>(map.kinds[size_t(i)]);
            const QColor shade = DisksColours::cell(palette, kind, map.fill[size_t(i)]);
            QSet<QRgb> seen;
            const int over = pixelsOverTheShade(image, view.cellRect(i), shade, seen);
            QStringList colours;
            for (const QRgb colour : seen) colours << QColor(colour).name();
            const QString where =
                QString("cell %1: %2 pixels of %3 over %4").arg(i).arg(over).arg(colours.join(' '), shade.name());
            // A cell without a mark must not have a single foreign pixel inside its outline. This
            // also shows that the expected shade is exact, which the count in the crossed cells
            // rests on.
            if (map.fragmented[size_t(i)] == 0) {
                QVERIFY2(over == 0, qPrintable(where));
                continue;
            }
            ++crossed;
            // A cross, not a dot: at least one line's length of the cell.
            QVERIFY2(over >= view.cellRect(i).width() / 2, qPrintable(where));
            // The mark is worked out from the shade it lies on. With fills from 99 down to 39
            // under the crosses, the lightness check shows that it stands out on full and on
            // half-empty cells.
            const QColor mark = DisksColours::mark(palette, shade);
            // Exactly one colour besides the shade: a line with smoothed edges would add blends of
            // the two and fail here.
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
        // The window is not shown: the descriptions come from the maps and need no painting.
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.table()->selectRow(rowOf(window, "/"));
        const QString before = window.mapPane()->beforeView()->accessibleDescription();
        const QString now = window.mapPane()->nowView()->accessibleDescription();
        QVERIFY2(before.contains("; 74 cells hold extents of fragmented files"), qPrintable(before));
        QVERIFY2(now.contains("; 0 cells hold extents of fragmented files"), qPrintable(now));
        // A copy, so the view keeps its own map. An empty list of marks means that nothing was
        // measured, while a list of zeros means that no cell is marked, and the words have to keep
        // the two apart.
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
        // The checks below use isVisible(), which is true only inside a window that is shown.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.table()->selectRow(rowOf(window, mount));
        MapPane* pane = window.mapPane();
        QVERIFY(pane->nowView()->isVisible());
        QVERIFY(pane->beforeView()->isVisible());
        QVERIFY(!pane->reasonLabel()->isVisible());
        QCOMPARE(int(pane->nowView()->map()->cells()), cells);
        QCOMPARE(int(pane->beforeView()->map()->cells()), beforeCells);
        // The two counts are equal in both rows of the table, so they alone would not notice the
        // same map being shown twice.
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
        // The free-space run takes the count from 19 cells to 0. The zero is told as well, so a
        // listener hears the change instead of a missing phrase.
        QVERIFY2(before.contains("; 19 data cells less than half full"), qPrintable(before));
        QVERIFY2(now.contains("; 0 data cells less than half full"), qPrintable(now));
    }

    void noPictureGivesTheBarAndWhy_data() {
        QTest::addColumn<QString>("mount");
        QTest::addColumn<QString>("mapPath");
        QTest::addColumn<QString>("reason");
        // The second column is a word for the test and not a path: "none" takes both maps out of
        // the status, "unreadable" points to a file that is not there, and an empty one leaves the
        // status as it is.
        QTest::newRow("vfat") << "/boot/efi"
                              << ""
                              << "FAT filesystems give no space map";
        QTest::newRow("never mapped") << "/"
                                      << "none"
                                      << "the next check draws one";
        QTest::newRow("unreadable map") << "/"
                                        << "unreadable"
                                        << "its map cannot be read";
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
        // Only the current map's path is changed. "/map-ext4-before.json" does not contain the
        // text looked for, so the earlier picture stays readable and must still not be shown as
        // the current one.
        if (mapPath == "unreadable") services.status.replace("/map-ext4.json", "/no-such-map.json");
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.table()->selectRow(rowOf(window, mount));
        MapPane* pane = window.mapPane();
        QVERIFY(!pane->nowView()->isVisible());
        QVERIFY(pane->reasonLabel()->isVisible());
        QVERIFY2(pane->reasonLabel()->text().contains(reason), qPrintable(pane->reasonLabel()->text()));
        // The reason follows the sentence that tells how much is used, so the space in use is
        // given even without a picture.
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
        // The fake does not end the job by itself, so it counts as running from here until
        // jobEnded is called below.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(services.jobs, QList<DisksJob>{check ? DisksJob::Check : DisksJob::OptimiseFiles});
        // One job at a time.
        QVERIFY(!window.checkButton()->isEnabled() && !window.optimiseButton()->isEnabled());
        // A click on a disabled button does nothing, so the list must still hold the one job.
        QTest::mouseClick(window.checkButton(), Qt::LeftButton);
        QCOMPARE(services.jobs.size(), 1);
        const int readsBefore = services.statusReads;
        // An empty text is a normal end. The window reads the status again within this call, once
        // and no more, and only then are the buttons checked.
        services.jobEnded({});
        QCOMPARE(services.statusReads, readsBefore + 1);
        QVERIFY(window.checkButton()->isEnabled() && window.optimiseButton()->isEnabled());
        // The selection stays on the same filesystem.
        QCOMPARE(window.table()->selectionModel()->selectedRows().value(0).row(), rowOf(window, "/home"));
    }

    // A job the window has no handle on is said so in words, and not taken
    // as running: the buttons are free again at once.
    void aJobThatCannotBeFollowedIsSaidSo() {
        // Here the job's end is reported while startJob has not yet returned true. A window that
        // marked the job as running after that return would keep its buttons held for good.
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        services.onStart = [&services] {
            services.jobEnded("no handle on the process (pidfd): Function not implemented");
        };
        const int readsBefore = services.statusReads;
        QTest::mouseClick(window.checkButton(), Qt::LeftButton);
        QCOMPARE(services.jobs, QList<DisksJob>{DisksJob::Check});
        QVERIFY(window.checkButton()->isEnabled() && window.optimiseButton()->isEnabled());
        QVERIFY(window.rowActions()->checkButton()->isEnabled());
        auto* message = window.findChild<QLabel*>("message");
        QVERIFY(message);
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), QString("The job was started, but this window cannot follow it to its end (no handle "
                                          "on the process (pidfd): Function not implemented); the table shows what it "
                                          "did once it has kept its results."));
        // The error text comes from outside the window, so it must be shown as it is and not read
        // as markup.
        QCOMPARE(message->textFormat(), Qt::PlainText);
        // The job may still be at work, so there is nothing new to read yet. The status is read
        // again once results are kept.
        QCOMPARE(services.statusReads, readsBefore);
    }

    // The selected row's Check and Optimise start the job of that one
    // filesystem by its UUID, by a click or by their keys; the jobs for all
    // filesystems are held while it runs.
    void rowActionsStartTheJobOfThatFilesystem_data() {
        QTest::addColumn<QString>("mount");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<QString>("uuid");
        const QString home = "2c3d4e5f-0000-4000-8000-0000000b7f50";
        QTest::newRow("Check /home") << "/home" << true << false << home;
        QTest::newRow("Optimise /home") << "/home" << false << false << home;
        // A FAT volume's short identifier has to be taken as a UUID just like the long form of the
        // other filesystems.
        QTest::newRow("Check /boot/efi by alt+k") << "/boot/efi" << true << true << "3A3B-1C1D";
        QTest::newRow("Optimise / by alt+p") << "/" << false << true << "1b2c3d4e-0000-4000-8000-00000000e4e4";
    }
    void rowActionsStartTheJobOfThatFilesystem() {
        QFETCH(QString, mount);
        QFETCH(bool, check);
        QFETCH(bool, byKey);
        QFETCH(QString, uuid);
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A mnemonic works only in the active window, so the keyboard rows of the table need this
        // wait before any key is sent.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.table()->selectRow(rowOf(window, mount));
        window.table()->setFocus();
        RowActions* actions = window.rowActions();
        QPushButton* button = check ? actions->checkButton() : actions->optimiseButton();
        QVERIFY(button->isEnabled());
        QVERIFY2(button->toolTip().contains(mount + " alone"), qPrintable(button->toolTip()));
        if (byKey) {
            // A mnemonic presses its button after a short animation.
            QTest::keyClick(window.table(), check ? Qt::Key_K : Qt::Key_P, Qt::AltModifier);
            // Waits up to two seconds but goes on as soon as the job is there; a fixed pause would
            // be slower or too short.
            QTRY_VERIFY_WITH_TIMEOUT(!services.jobsFor.isEmpty(), 2000);
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        using Started = QPair<DisksJob, QString>;
        // Exactly one job, with the UUID of the row selected above. The line after it makes sure
        // the job for all filesystems was not started along with it.
        QCOMPARE(services.jobsFor, QList<Started>{qMakePair(check ? DisksJob::Check : DisksJob::OptimiseFiles, uuid)});
        QVERIFY(services.jobs.isEmpty());
        // One job at a time, whichever started it.
        for (QPushButton* held :
             {window.checkButton(), window.optimiseButton(), actions->checkButton(), actions->optimiseButton()})
            QVERIFY(!held->isEnabled());
        QTest::mouseClick(window.checkButton(), Qt::LeftButton);
        QVERIFY(services.jobs.isEmpty());
        const int readsBefore = services.statusReads;
        // The end of a single filesystem's job takes the same way as that of a job for all: one
        // new read, both groups of buttons free again, and the selection still on the same mount.
        services.jobEnded({});
        QCOMPARE(services.statusReads, readsBefore + 1);
        QVERIFY(window.checkButton()->isEnabled() && actions->checkButton()->isEnabled());
        QCOMPARE(window.table()->selectionModel()->selectedRows().value(0).row(), rowOf(window, mount));
    }

    // Analyse shows both plans of the selected filesystem in words, as plain
    // text; another row's selection takes them away.
    void analyseShowsThePlanOfThatFilesystem() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.table()->selectRow(rowOf(window, "/home"));
        RowActions* actions = window.rowActions();
        QVERIFY(!actions->planView()->isVisible());
        QTest::mouseClick(actions->analyseButton(), Qt::LeftButton);
        const QString uuid = "2c3d4e5f-0000-4000-8000-0000000b7f50";
        // The check's plan is asked for first, then the optimisation's. Both carry the UUID of the
        // selected row, not its mount.
        QCOMPARE(services.plansRead, (QStringList{"check " + uuid, "optimise " + uuid}));
        QVERIFY(actions->planView()->isVisible());
        QVERIFY(actions->planView()->isReadOnly());
        // The two texts are joined under a heading each, with one blank line between them. The
        // line break at the end of each plan is taken off, or the text would end in an empty line.
        QCOMPARE(actions->planView()->toPlainText(),
                 QString("If /home is checked now:\n/home: check step would run (due)\n"
                         "Plan: 1 steps would run, 0 skipped\n\n"
                         "If the files of /home are optimised now:\n/home: optimise step would run (due)\n"
                         "Plan: 1 steps would run, 0 skipped"));
        // Nothing was started.
        QVERIFY(services.jobs.isEmpty() && services.jobsFor.isEmpty());
        window.table()->selectRow(rowOf(window, "/"));
        QVERIFY(!actions->planView()->isVisible());
        // Emptied as well as hidden: a plan that stayed in the view could be shown later under
        // another filesystem's name.
        QCOMPARE(actions->planView()->toPlainText(), QString());
        // A plan that cannot be read says why.
        services.planError = "usage: scandskw.exe /A /N";
        QTest::mouseClick(actions->analyseButton(), Qt::LeftButton);
        QVERIFY2(actions->planView()->toPlainText().contains("It cannot be read: usage: scandskw.exe"),
                 qPrintable(actions->planView()->toPlainText()));
    }

    // The row's own actions follow the selected row through every refresh:
    // its analysis stays while it is selected, and a filesystem that is gone
    // leaves no action behind.
    void rowActionsFollowTheSelection() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.table()->selectRow(rowOf(window, "/home"));
        RowActions* actions = window.rowActions();
        QTest::mouseClick(actions->analyseButton(), Qt::LeftButton);
        QVERIFY(actions->planView()->isVisible());
        // Looks the label up at each call, so every comparison sees the text of that moment and
        // not one taken before a refresh.
        const auto title = [actions] { return actions->findChild<ElidedLabel*>()->text(); };
        QCOMPARE(title(), QString("For /home alone:"));
        // Shown beside the buttons it names the filesystem of, whole where there is room.
        QTRY_COMPARE(actions->findChild<ElidedLabel*>()->shownText(), QString("For /home alone:"));

        // The same rows again: the same filesystem, its analysis still shown.
        services.resultsChanged();
        // Each refresh reads a new list of rows. The selection has to be found again by
        // filesystem, or the analysis on show would belong to another row.
        QCOMPARE(window.table()->selectionModel()->selectedRows().value(0).row(), rowOf(window, "/home"));
        QVERIFY(actions->planView()->isVisible());
        QCOMPARE(title(), QString("For /home alone:"));

        // No filesystem any more: nothing to act on.
        services.status = "[]";
        services.resultsChanged();
        QCOMPARE(window.model()->rowCount(), 0);
        QCOMPARE(title(), QString("No filesystem selected"));
        QVERIFY(!actions->planView()->isVisible());
        for (QPushButton* button : {actions->analyseButton(), actions->checkButton(), actions->optimiseButton()})
            QVERIFY(!button->isEnabled());
        // Only the first line of the details is compared.
        QCOMPARE(window.detailsPane()->text().section('\n', 0, 0),
                 QString("Select a filesystem to see what was found on it."));

        // Back again: the first row, and its actions.
        services.status = fixtureStatus();
        services.resultsChanged();
        QCOMPARE(title(), QString("For " + window.model()->rows()[0].mount + " alone:"));
        QVERIFY(actions->analyseButton()->isEnabled());
    }

    // An analysis no longer wanted, because another row is selected or the
    // window closes, has its plans ended; one that was answered has nothing to end.
    void analysisNoLongerWantedIsCancelled() {
        // Stays outside the block below, so the count can still be read after the window inside it
        // is gone.
        FakeDisksServices services;
        services.status = fixtureStatus();
        {
            DisksWindow window(services);
            RowActions* actions = window.rowActions();
            window.table()->selectRow(rowOf(window, "/home"));
            QTest::mouseClick(actions->analyseButton(), Qt::LeftButton);
            // Without holdPlans both plans are answered during the click. The analysis is then
            // complete, so neither this nor the change of row after it has anything to cancel.
            QCOMPARE(services.plansCancelled, 0);
            window.table()->selectRow(rowOf(window, "/"));
            QCOMPARE(services.plansCancelled, 0);

            services.holdPlans = true;
            QTest::mouseClick(actions->analyseButton(), Qt::LeftButton);
            // One and not two: the optimisation's plan is asked for only after the check's plan
            // was answered, and that answer is being held.
            QCOMPARE(services.heldPlans.size(), 1);
            window.table()->selectRow(rowOf(window, "/home"));
            QCOMPARE(services.plansCancelled, 1);
            // Had it come all the same, its answer would be dropped.
            services.heldPlans.takeFirst()("/: check step would run (due)\n", {});
            QVERIFY(services.heldPlans.isEmpty());
            QVERIFY(!actions->planView()->isVisible());

            // Analyse again while one is read: the first one goes.
            QTest::mouseClick(actions->analyseButton(), Qt::LeftButton);
            QTest::mouseClick(actions->analyseButton(), Qt::LeftButton);
            // The first click starts a new analysis and cancels nothing; the second gives that one
            // up and starts another. The count goes from 1 to 2.
            QCOMPARE(services.plansCancelled, 2);
            // Drops the fake's callbacks only. For the window its analysis is still being read, so
            // closing it at the end of the block cancels once more and makes it 3.
            services.heldPlans.clear();
        }
        // The window closed while its analysis was read.
        QCOMPARE(services.plansCancelled, 3);
    }

    // A row whose UUID the engine could not be given has no actions of its own.
    void rowWithoutAUuidHasNoActions() {
        FakeDisksServices services;
        services.status = manyFilesystemsStatus(3);  // made-up UUIDs, not in a UUID's form
        DisksWindow window(services);
        window.table()->selectRow(1);
        RowActions* actions = window.rowActions();
        for (QPushButton* button : {actions->analyseButton(), actions->checkButton(), actions->optimiseButton()}) {
            QVERIFY(!button->isEnabled());
            // The tooltip gives the reason on each of the three buttons, so a disabled one
            // explains itself.
            QVERIFY2(button->toolTip().contains("has no UUID"), qPrintable(button->toolTip()));
        }
        // The jobs for all filesystems name no single one, so a row without a UUID does not hold
        // them back.
        QVERIFY(window.checkButton()->isEnabled());
    }

    void jobThatCannotStart() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        services.refuseJobs = true;
        DisksWindow window(services);
        QTest::mouseClick(window.checkButton(), Qt::LeftButton);
        // The error text that startJob gave back is what the user sees. Nothing was started, so
        // the button has to stay free for another try.
        QVERIFY(window.messageLabel()->text().contains("is not in the drive folder"));
        QVERIFY(window.checkButton()->isEnabled());
    }

    void resultsChangedRefreshes() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        // The window must have asked to be told of changes while it was constructed. Calling an
        // empty callback two lines below would end the test in an exception.
        QVERIFY(services.resultsChanged);
        services.status = manyFilesystemsStatus(5);
        // The read and the new table come within this call: from the fixture's 4 rows to 5.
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
        // Rows count from 0, so this is the second filesystem. The pane's name on the next line
        // shows that the picture follows the keyboard as it does a click.
        QCOMPARE(window.table()->selectionModel()->selectedRows().value(0).row(), 1);
        QCOMPARE(window.mapPane()->nowView()->accessibleName(), "Space of " + window.model()->rows()[1].mount + " now");
        // An ampersand in a button's text marks the letter that presses it with Alt. The five
        // letters here and below, C, O, A, k and p, must stay different, or one key would stand
        // for two buttons.
        QVERIFY(window.checkButton()->text().contains("&C"));
        QVERIFY(window.optimiseButton()->text().contains("&O"));
        // From the table, Tab reaches the selected row's actions, then the jobs for all.
        RowActions* actions = window.rowActions();
        QVERIFY(actions->analyseButton()->text().contains("&A"));
        QVERIFY(actions->checkButton()->text().contains("&k"));
        QVERIFY(actions->optimiseButton()->text().contains("&p"));
        QStringList order;
        QWidget* at = window.table();
        // Walks the focus chain as Tab would, passing over widgets that take no focus or are not
        // visible. The chain is a ring that holds the table itself, so the inner loop comes to an
        // end.
        for (int i = 0; i < 5; ++i) {
            at = at->nextInFocusChain();
            while (at->focusPolicy() == Qt::NoFocus || !at->isVisible()) at = at->nextInFocusChain();
            order << at->accessibleName();
        }
        QCOMPARE(order, (QStringList{"Analyse the selected filesystem", "Check the selected filesystem",
                                     "Optimise the selected filesystem", "Check now", "Optimise now"}));
    }

    // The verdict and the details' sentences, from the row's data alone: the
    // kept verdict where the engine gives one, the last check's outcome where not.
    void verdicts_data() {
        QTest::addColumn<FilesystemRow>("row");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("todo");
        // Formed once with day(), so the sentences below have the date of the machine's own time
        // zone.
        const QString on = " on " + day(kChecked);
        const QStringList restore{"Restore each damaged file from a backup, or delete it, then choose Check now.",
                                  "If the damage grows, the disk may be failing: back up now."};

        // Each line gives a row, the kind as a number, the headline, what was found and what to
        // do. The lines named "kept" carry the engine's verdict; those named "outcome" leave it
        // empty, so the window works one out from the last check.
        QTest::newRow("kept: ok") << checkedRow("done", "error record: no errors recorded", "ok")
                                  << int(VerdictKind::Ok) << "OK"
                                  << QStringList{"The last check" + on + " found no problem."}
                                  << QStringList{"Nothing to do."};
        // The engine's reason tells its figures; the window adds no count of its own.
        const QString oneFile = "1 damaged file (1 block that cannot be corrected), damaged since 2026-12-01";
        FilesystemRow damaged = checkedRow(
            "problem found", "device stats: 3 new device errors; scrub: 1 uncorrectable error", "attention", oneFile);
        damaged.damagedFiles = 1;
        damaged.damagedBlocks = 1;
        damaged.verdictSince = kSince;
        QTest::newRow("kept: 1 damaged file") << damaged << int(VerdictKind::Attention) << "Needs attention: " + oneFile
                                              << QStringList{"The check" + on + " found a problem: " + oneFile + '.',
                                                             "First found on " + day(kSince) + '.'}
                                              << restore;
        const QString threeFiles =
            "3 damaged files (4 blocks that cannot be corrected), damaged since 2026-12-01; the "
            "damage has grown";
        // The same row is used again with other figures. Its start is cleared, so the sentence
        // "First found on" must go, and each file name given becomes a line of its own.
        damaged.verdictReason = threeFiles;
        damaged.damagedFiles = 3;
        damaged.damagedBlocks = 4;
        damaged.verdictSince = {};
        damaged.damagedFileNames = {"/srv/data/a.img", "/srv/data/b.img", "/srv/data/c.img"};
        QTest::newRow("kept: 3 damaged files, named for root")
            << damaged << int(VerdictKind::Attention) << "Needs attention: " + threeFiles
            << QStringList{"The check" + on + " found a problem: " + threeFiles + '.', "Damaged: /srv/data/a.img",
                           "Damaged: /srv/data/b.img", "Damaged: /srv/data/c.img"}
            << restore;
        FilesystemRow errors =
            checkedRow("problem found", "error record: 2 errors recorded", "attention", "2 errors in its error record");
        // The engine's advice takes the place of the window's own sentence. It is made into one:
        // the first letter becomes a capital and a full stop is added.
        errors.verdictAdvice = "run Check now after the next restart";
        QTest::newRow("kept: attention with its advice")
            << errors << int(VerdictKind::Attention) << "Needs attention: 2 errors in its error record"
            << QStringList{"The check" + on + " found a problem: 2 errors in its error record."}
            << QStringList{"Run Check now after the next restart."};
        // No advice is given, so the window names the command itself, from the type and the device
        // of the row.
        FilesystemRow xfs = checkedRow("skipped", "online check: no online check in this kernel", "not-checked",
                                       "this kernel cannot check xfs while mounted");
        xfs.type = "xfs";
        QTest::newRow("kept: xfs not checked")
            << xfs << int(VerdictKind::NotChecked) << "Not checked: this kernel cannot check xfs while mounted"
            << QStringList{"The check could not look at it: this kernel cannot check xfs while mounted."}
            << QStringList{"Check it while it is not mounted, with the command xfs_repair -n /dev/sdb1."};
        // With the engine's advice and command present, both are shown as given, and the sentence
        // the window would make up must not appear beside them.
        xfs.verdictAdvice = "check it while it is unmounted: xfs_repair -n on its device looks and changes nothing";
        xfs.verdictCommand = "xfs_repair -n /dev/sdb1";
        QTest::newRow("kept: xfs not checked, its advice and command")
            << xfs << int(VerdictKind::NotChecked) << "Not checked: this kernel cannot check xfs while mounted"
            << QStringList{"The check could not look at it: this kernel cannot check xfs while mounted."}
            << QStringList{"Check it while it is unmounted: xfs_repair -n on its device looks and changes nothing.",
                           "The command: xfs_repair -n /dev/sdb1"};
        // The last check ended well, yet the kept verdict says that it waits. The kept one wins,
        // and the reason and the start are told from it.
        FilesystemRow battery = checkedRow("done", "device stats: no device errors", "waiting", "on battery");
        battery.verdictSince = kSince;
        QTest::newRow("kept: waiting on battery")
            << battery << int(VerdictKind::Waiting) << "Waiting: on battery"
            << QStringList{"The check waits: on battery.", "Waiting since " + day(kSince) + '.'}
            << QStringList{"Nothing: a later run checks it when it can."};
        QTest::newRow("kept: never checked")
            << checkedRow({}, {}, "never-checked") << int(VerdictKind::NeverChecked) << "Never checked"
            << QStringList{"No check has looked at it yet."}
            << QStringList{"Nothing: the next check looks at it, or choose Check now."};

        // Without the kept verdict.
        QTest::newRow("outcome: done") << checkedRow("done", "error record: no errors recorded") << int(VerdictKind::Ok)
                                       << "OK" << QStringList{"The last check" + on + " found no problem."}
                                       << QStringList{"Nothing to do."};
        QTest::newRow("outcome: problem found")
            << checkedRow("problem found", "error record: 2 errors recorded") << int(VerdictKind::Attention)
            << "Needs attention" << QStringList{"The check" + on + " said: error record: 2 errors recorded."}
            << QStringList{"Put right what the check found, then choose Check now."};
        // The check gave no words, so the window has its own for it. A failed check calls for
        // attention even though `problem` is false in this row.
        QTest::newRow("outcome: failed") << checkedRow("failed", "") << int(VerdictKind::Attention)
                                         << "Needs attention: the last check failed"
                                         << QStringList{"The check" + on + " found a problem: the last check failed."}
                                         << QStringList{"Put right what the check found, then choose Check now."};
        // This row is ext4, for which no command is named here; compare the xfs row, which gets
        // one. The sentence stays general instead.
        QTest::newRow("outcome: skipped")
            << checkedRow("skipped", "online check: no online check in this kernel") << int(VerdictKind::NotChecked)
            << "Not checked"
            << QStringList{"The check could not look at it: online check: no online check in this kernel."}
            << QStringList{"Check it while it is not mounted, with its filesystem's own tool."};
        QTest::newRow("outcome: stopped") << checkedRow("stopped", "") << int(VerdictKind::Waiting)
                                          << "Waiting: the last check was stopped before its end"
                                          << QStringList{"The check waits: the last check was stopped before its end."}
                                          << QStringList{"Nothing: a later run checks it when it can."};
        QTest::newRow("no check kept") << checkedRow({}, {}) << int(VerdictKind::NeverChecked) << "Never checked"
                                       << QStringList{"No check has looked at it yet."}
                                       << QStringList{"Nothing: the next check looks at it, or choose Check now."};
        // A name that reads like a finding is a name: the data says it is sound.
        FilesystemRow mimic = checkedRow("done", "error record: no errors recorded", "ok");
        mimic.mount = "/mnt/A: error record problem found (Disk is failing.)";
        QTest::newRow("a name like a finding")
            << mimic << int(VerdictKind::Ok) << "OK" << QStringList{"The last check" + on + " found no problem."}
            << QStringList{"Nothing to do."};
        // The engine's verdict weighs the disks: the window tells it as it is given.
        const QString failingDisk =
            "the disk /dev/sdb under it reports a health problem: 12 more reallocated sectors since 2026-12-01";
        // The outcome is "done" and the filesystem is sound; the attention comes from the kept
        // verdict alone, and its advice already has a capital and a full stop, which must not be
        // doubled.
        FilesystemRow failing = checkedRow("done", "error record: no errors recorded", "attention", failingDisk);
        failing.verdictAdvice = "Back up now, and replace the disk.";
        failing.disks =
            QList<DiskHealthRow>{disk("/dev/sdb", "problem", "12 more reallocated sectors since 2026-12-01")};
        QTest::newRow("sound filesystem, failing disk")
            << failing << int(VerdictKind::Attention) << "Needs attention: " + failingDisk
            << QStringList{"The check" + on + " found a problem: " + failingDisk + "."}
            << QStringList{"Back up now, and replace the disk."};
        FilesystemRow oddDevice = checkedRow("skipped", "online check: no online check in this kernel");
        oddDevice.type = "xfs";
        // A space and a quote, both of which a shell would act on. The path is put in single
        // quotes, and the quote inside it is written as '\'' : close, an escaped quote, open
        // again. The command can then be pasted as it is shown.
        oddDevice.device = "/dev/mapper/my disk's";
        QTest::newRow("outcome: skipped, a device a shell would split")
            << oddDevice << int(VerdictKind::NotChecked) << "Not checked"
            << QStringList{"The check could not look at it: online check: no online check in this kernel."}
            << QStringList{
                   "Check it while it is not mounted, with the command xfs_repair -n '/dev/mapper/my "
                   "disk'\\''s'."};
    }
    void verdicts() {
        QFETCH(FilesystemRow, row);
        QFETCH(int, kind);
        QFETCH(QString, headline);
        QFETCH(QStringList, found);
        QFETCH(QStringList, todo);
        const RowVerdict verdict = verdictOf(row, QLocale::c());
        QCOMPARE(int(verdict.kind), kind);
        QCOMPARE(verdict.headline, headline);
        // Whole lists are compared, so an extra sentence fails the test as much as a missing one
        // does.
        QCOMPARE(verdict.found, found);
        QCOMPARE(verdict.todo, todo);
        // Short sentences, never the engine's steps joined into one.
        for (const QString& sentence : verdict.found + verdict.todo + verdict.next)
            QVERIFY2(sentence.endsWith('.') || sentence.startsWith("Damaged: ") || sentence.startsWith("The command: "),
                     qPrintable(sentence));
    }

    void nextRunInSentences_data() {
        QTest::addColumn<QString>("does");
        QTest::addColumn<QList<NextRunReason>>("why");
        QTest::addColumn<QStringList>("next");
        // With no reasons there is one sentence only; with reasons, one more for each, in the
        // order given.
        QTest::newRow("nothing due") << "nothing is due" << QList<NextRunReason>{}
                                     << QStringList{"The next normal run does nothing here."};
        QTest::newRow("one step") << "trim" << QList<NextRunReason>{{"trim", true, "last trimmed 8 days ago"}}
                                  << QStringList{"The next normal run does: trim.", "Trim: last trimmed 8 days ago."};
        // A reason's own "; " is its text, never a second reason.
        QTest::newRow("a step and a skip")
            << "scrub"
            << QList<NextRunReason>{{"scrub", true, "new device errors; 3 since the last scrub"},
                                    {"defragment", false, "on battery"}}
            << QStringList{"The next normal run does: scrub.", "Scrub: new device errors; 3 since the last scrub.",
                           "Defragment skipped: on battery."};
        // Nothing runs, but the reason is still told, so the user learns why this device is left
        // out.
        QTest::newRow("left out of the optimiser, nothing due")
            << "nothing is due" << QList<NextRunReason>{{"optimiser", false, "a removable device"}}
            << QStringList{"The next normal run does nothing here.", "Optimiser skipped: a removable device."};
    }
    void nextRunInSentences() {
        QFETCH(QString, does);
        QFETCH(QList<NextRunReason>, why);
        QFETCH(QStringList, next);
        // Only the next run is looked at, so the check needs an outcome but no words.
        FilesystemRow row = checkedRow("done", {});
        row.nextDoes = does;
        row.nextWhy = why;
        QCOMPARE(verdictOf(row, QLocale::c()).next, next);
    }

    void healthInWords_data() {
        QTest::addColumn<FilesystemRow>("row");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("details");
        FilesystemRow row = checkedRow("done", {});
        QTest::newRow("no health given") << row << "" << QStringList{};
        // A list with no disks, where the row above has no list at all. Both must give no words,
        // so a missing disk does not read as a sound one.
        row.disks = QList<DiskHealthRow>{};
        QTest::newRow("no disk") << row << "" << QStringList{};
        // Each health word must be one the engine writes. The serial and the time of reading are
        // set here, and both must appear in the sentence; the other disks lack them and must do
        // without.
        DiskHealthRow sound = disk("/dev/sda", "ok");
        sound.serial = "TW2K-1";
        sound.checked = kChecked;
        const QString read = "; read " + QLocale::c().toString(kChecked.toLocalTime(), QLocale::ShortFormat);
        row.disks = QList<DiskHealthRow>{sound};
        QTest::newRow("sound") << row << "OK"
                               << QStringList{"/dev/sda (TW Model 2000, serial TW2K-1): health ok" + read + '.'};
        DiskHealthRow failing = disk("/dev/sdb", "problem", "3120 reallocated sectors, 24 pending");
        failing.since = kSince;
        failing.selfTest = "failed";
        // The failing disk comes second, so taking the first disk's health would show OK. The
        // column names the one with the problem and counts both; the details keep the order given.
        row.disks = QList<DiskHealthRow>{sound, failing};
        QTest::newRow("the worst of two")
            << row << "Problem on /dev/sdb (2 disks)"
            << QStringList{"/dev/sda (TW Model 2000, serial TW2K-1): health ok" + read + '.',
                           "/dev/sdb (TW Model 2000): health problem, 3120 reallocated sectors, 24 pending, since " +
                               day(kSince) + "; its own self-test: failed."};
        // The summary says nearly the same as the health itself. The sentence must tell it once,
        // in the window's own words.
        row.disks = QList<DiskHealthRow>{disk("/dev/loop3", "not-reported", "health not reported by this disk")};
        QTest::newRow("no health to tell")
            << row << "Not reported" << QStringList{"/dev/loop3 (TW Model 2000): health not reported by the disk."};
        // A disk that could not be read outweighs a sound one: "OK" for the pair would promise
        // something nobody looked at.
        row.disks = QList<DiskHealthRow>{sound, disk("/dev/sdc", "not-read", "smartmontools is not installed")};
        QTest::newRow("not read, over sound")
            << row << "Not read (2 disks)"
            << QStringList{"/dev/sda (TW Model 2000, serial TW2K-1): health ok" + read + '.',
                           "/dev/sdc (TW Model 2000): health not read, smartmontools is not installed."};
    }
    void healthInWords() {
        QFETCH(FilesystemRow, row);
        QFETCH(QString, column);
        QFETCH(QStringList, details);
        QCOMPARE(healthWords(row), column);
        QCOMPARE(healthSentences(row, QLocale::c()), details);
    }

    // No health column where the engine read no disk's health.
    void healthColumnOnlyWithDisks() {
        FakeDisksServices services;
        // These made-up rows name no disks, so the column would be empty in each of them.
        services.status = manyFilesystemsStatus(3);
        DisksWindow window(services);
        QVERIFY(window.table()->isColumnHidden(DisksTableModel::Health));
        services.status = fixtureStatus();
        // Whether the column is shown is decided again at each refresh, not once when the window
        // is built.
        window.refresh();
        QVERIFY(!window.table()->isColumnHidden(DisksTableModel::Health));
    }

    void scaleInWords_data() {
        QTest::addColumn<quint64>("cellBytes");
        QTest::addColumn<QString>("words");
        QTest::newRow("8 MiB") << quint64(8) * 1024 * 1024 << "each cell 8 MiB";
        QTest::newRow("128 KiB") << quint64(131072) << "each cell 128 KiB";
        // 1536 KiB are 1.5 MiB. A decimal is given only where it is needed: 8 MiB and 1 GiB come
        // without one.
        QTest::newRow("1.5 MiB") << quint64(1536) * 1024 << "each cell 1.5 MiB";
        QTest::newRow("1 GiB") << (quint64(1) << 30) << "each cell 1 GiB";
        // Below one KiB the number is told in bytes, with the word written out.
        QTest::newRow("bytes") << quint64(512) << "each cell 512 bytes";
    }
    void scaleInWords() {
        QFETCH(quint64, cellBytes);
        QFETCH(QString, words);
        QCOMPARE(StatusWords::scale(cellBytes, QLocale::c()), words);
    }

    // Every shade of the legend is told from every other at a glance, in the
    // light and the dark theme and in Qt's own palette.
    void legendShadesAreDistinct_data() {
        lightAndDark();
        // The caller owns a style made by the factory, so it is kept in a unique_ptr. Its palette
        // is returned by value and put into the table, and stays valid after the style is deleted.
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        QTest::newRow("Fusion") << fusion->standardPalette();
    }
    void legendShadesAreDistinct() {
        QFETCH(QPalette, palette);
        QList<QPair<QString, QColor>> shades;
        // An entry that shows the mark is left out: what sets it apart is the cross drawn over a
        // shade, not a shade of its own.
        for (const MapLegend::Entry& entry : MapLegend::entries())
            if (!entry.marked) shades.append({entry.text, DisksColours::cell(palette, entry.kind, entry.fill)});
        // Guards the loop below, which would pass without comparing anything if the list were
        // empty. 7 shades make 21 pairs.
        QCOMPARE(shades.size(), 7);
        for (qsizetype i = 0; i < shades.size(); ++i)
            for (qsizetype j = i + 1; j < shades.size(); ++j) {
                const double distance = perceivedDistance(shades[i].second, shades[j].second);
                QVERIFY2(distance >= 10, qPrintable(QString("%1 (%2) and %3 (%4): %5")
                                                        .arg(shades[i].first, shades[i].second.name(), shades[j].first,
                                                             shades[j].second.name())
                                                        .arg(distance)));
            }
        // The mark of fragmented files stands out of the full cell it crosses.
        const QColor full = DisksColours::cell(palette, disks::CellKind::Data, 100);
        // Three times the distance asked of two shades, since the mark is made of thin lines and
        // not of a whole area.
        QVERIFY(perceivedDistance(DisksColours::mark(palette, full), full) >= 30);
    }

    // Every column as wide as its words at the default size; and where the
    // window is too narrow, a wider one gives the cut columns more room, not
    // only the last.
    void columnsShowTheirWords() {
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* table = window.table();
        // A laptop's screen.
        window.resize(1300, 700);
        // Lets the event loop handle the resize, so the widths are read after the columns were
        // laid out again.
        QTest::qWait(50);
        QList<int> shown, needed;
        // Taken in a loop of its own, before the next one changes the widths. The last of the 8
        // columns is left out in both.
        for (int column = 0; column < DisksTableModel::ColumnCount - 1; ++column) shown << table->columnWidth(column);
        for (int column = 0; column < DisksTableModel::ColumnCount - 1; ++column) {
            // Sets the column to the width of its contents, which is then read as the width it
            // needs. This spoils the layout on show, so the resize further down has to restore it.
            table->resizeColumnToContents(column);
            // The verdict wraps in a short line's width.
            needed << (column == DisksTableModel::Verdict
                           ? std::min(table->columnWidth(column),
                                      window.fontMetrics().averageCharWidth() * DisksWindow::kVerdictChars)
                           : table->columnWidth(column));
        }
        // A column is cut only to the one width that all cut columns share,
        // and no column that is whole is wider than that.
        int cut = INT_MAX;
        // Finds the narrowest of the cut columns. With widths of 100 for 150 needed, 101 for 140
        // and 80 for 80, it is 100. With no column cut it stays at INT_MAX.
        for (int column = 0; column < shown.size(); ++column)
            if (shown[column] < needed[column]) cut = std::min(cut, shown[column]);
        for (int column = 0; column < shown.size(); ++column) {
            const QString seen = QString("column %1: %2 shown, %3 needed, cut to %4")
                                     .arg(column)
                                     .arg(shown[column])
                                     .arg(needed[column])
                                     .arg(cut);
            // One pixel more than the shared width is allowed, for a division that does not come
            // out even. INT_MAX is asked for before the 1 is added, since the sum would overflow.
            if (shown[column] < needed[column])
                QVERIFY2(shown[column] <= cut + 1, qPrintable(seen));
            else
                QVERIFY2(cut == INT_MAX || shown[column] <= cut + 1, qPrintable(seen));
        }
        // The last check's words, cut at any width once, are whole at this one.
        QVERIFY(shown[DisksTableModel::LastCheck] >= needed[DisksTableModel::LastCheck]);
        window.resize(900, window.height());
        QTest::qWait(50);
        const int narrow = table->columnWidth(DisksTableModel::Verdict);
        const int narrowCheck = table->columnWidth(DisksTableModel::LastCheck);
        // At 900 pixels the columns must still fit, so that none is pushed out of sight to the
        // right.
        QVERIFY(table->horizontalHeader()->length() <= table->viewport()->width() + 1);
        window.resize(1300, window.height());
        QTest::qWait(50);
        // The verdict is cut at the narrow size, so it must gain from the wider window. The last
        // check may have been whole already, so it only has to be no narrower.
        QVERIFY2(table->columnWidth(DisksTableModel::Verdict) > narrow,
                 qPrintable(QString("%1 then %2").arg(narrow).arg(table->columnWidth(DisksTableModel::Verdict))));
        QVERIFY(table->columnWidth(DisksTableModel::LastCheck) >= narrowCheck);
        QCOMPARE(table->textElideMode(), Qt::ElideMiddle);
    }

    // A long verdict wraps to three lines at most; the details pane has it whole.
    void longVerdictKeepsItsRowShort() {
        FakeDisksServices services;
        const QString reason =
            "2 errors recorded; the mark for a full check could not be written while it is "
            "mounted, as this kernel refuses writes to a mounted device: run e2fsck -f on it "
            "while it is unmounted, or boot once with fsck.mode=force";
        // Starts from the fixture, so only the verdict of one row differs. QJsonValue gives out
        // copies: the changed verdict has to go back into its row and the row into the list, or
        // the change would be lost.
        QJsonArray rows = QJsonDocument::fromJson(fixtureStatus()).array();
        QJsonObject home = rows[1].toObject();
        QJsonObject verdict = home["verdict"].toObject();
        verdict["reason"] = reason;
        // Null takes the count of damaged files out, so it does not stand beside a reason that
        // speaks of errors.
        verdict["damaged_files"] = QJsonValue();
        home["verdict"] = verdict;
        rows[1] = home;
        services.status = QJsonDocument(rows).toJson();
        DisksWindow window(services);
        window.resize(1300, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int problem = rowOf(window, "/home");
        // The model still gives the whole text. Only the painting shortens it, so a screen reader
        // or a copy gets all of it.
        QCOMPARE(cellText(window, problem, DisksTableModel::Verdict), "Needs attention: " + reason);
        const int lines = window.fontMetrics().lineSpacing();
        // Four line heights for at most three lines of words: the rest is room for the cell's
        // margins.
        QVERIFY2(window.table()->rowHeight(problem) <= lines * 4,
                 qPrintable(QString("%1 px for lines of %2").arg(window.table()->rowHeight(problem)).arg(lines)));
        window.table()->selectRow(problem);
        QVERIFY(window.detailsPane()->text().contains(reason));
    }

    // At the default size the picture fills its pane: no empty band below it.
    void noEmptyAreaBelowThePictures_data() {
        QTest::addColumn<QString>("mount");
        QTest::newRow("ext4, 1024 cells") << "/";
        QTest::newRow("btrfs, 64 chunks") << "/home";
    }
    void noEmptyAreaBelowThePictures() {
        QFETCH(QString, mount);
        FakeDisksServices services;
        services.status = fixtureStatus();
        DisksWindow window(services);
        window.resize(1300, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.table()->selectRow(rowOf(window, mount));
        QTest::qWait(50);
        MapPane* pane = window.mapPane();
        SpaceMapView* view = pane->nowView();
        // Cells count from 0, so the last one is the count less 1. Its lower edge is where the
        // picture ends.
        const QRect last = view->cellRect(int(view->map()->cells()) - 1);
        const int below = view->height() - last.bottom();
        // Room for up to two more rows of cells may be left, and two pixels for the edges; more
        // than that would show as an empty band.
        QVERIFY2(below <= 2 * last.height() + 2, qPrintable(QString("%1 px below the last cell").arg(below)));
        const int underLegend = pane->height() - pane->legend()->geometry().bottom();
        QVERIFY2(underLegend <= window.fontMetrics().height(),
                 qPrintable(QString("%1 px below the legend").arg(underLegend)));
        // The scale of each picture.
        QVERIFY2(pane->nowTitle()->text().endsWith(", each cell 128 KiB"), qPrintable(pane->nowTitle()->text()));
        // For "/" the scale fits the map: 1024 cells of 128 KiB make 128 MiB, the size the table
        // gives for that filesystem. Both pictures need the same scale to be compared by eye.
        QVERIFY2(pane->beforeTitle()->text().endsWith(", each cell 128 KiB"), qPrintable(pane->beforeTitle()->text()));
    }

    void opensQuicklyWithFortyFilesystems() {
        FakeDisksServices services;
        services.status = manyFilesystemsStatus(40);
        QElapsedTimer clock;
        // Started before the window is built, so the time holds the reading of the status, the
        // layout and the first showing. The status text itself is made before the clock starts.
        clock.start();
        DisksWindow window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Handles what is still waiting after the window is exposed, so that work put off to the
        // event loop counts too.
        QCoreApplication::processEvents();
        const qint64 ms = clock.elapsed();
        QCOMPARE(window.model()->rowCount(), 40);
        // The limit is checked after the number of rows, so a window that was quick because it
        // showed nothing does not pass.
        QVERIFY2(ms < 300, qPrintable(QString("%1 ms").arg(ms)));
    }
};

// Makes the main function, with the QApplication that widgets need, and runs the slots above. The
// .moc file is included because the Q_OBJECT class is defined in a source file and not in a
// header; without it the class would not link.
QTEST_MAIN(TestDisksWindow)
#include "test_disks_window.moc"
