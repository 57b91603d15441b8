// The stand-ins' progress window: the module itself, driven in-process, and
// the real stand-in showing it on an X server of the test's own, where it is
// found by its title, its bar is seen to move, its Stop button ends the job
// and it goes away at the end.
#include "FakeEngineFolder.h"
#include "MockService.h"
#include "model/Model.h"
#include "model/StepTraits.h"
#include "standin/EngineLine.h"
#include "standin/ProgressModule.h"
#include "wire/LineProtocol.h"
#include "StandinProcess.h"
#include "TempEnvironment.h"
#include "TestHelpers.h"
#include "Xvfb.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace standin;
namespace ExitCode = disks::ExitCode;

namespace {

const QString CheckTitle = "Tidewick: checking disks";

const ProgressModule* module() {
    QString error;
    static const ProgressModule* loaded = loadProgressModule(TIDEWICK_BIN_DIR, error);
    if (!loaded) qWarning("%s", qPrintable(error));
    return loaded;
}

QWidget* windowOf(ProgressView* view) { return dynamic_cast<QWidget*>(view); }

// Runs an X client of the test's and gives its stdout.
QByteArray xClient(const QString& display, const QString& program, const QStringList& arguments,
                   int* exitCode = nullptr) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.waitForFinished(10000);
    if (exitCode) *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

QString findWindow(const QString& display, const QString& title) {
    int code = 0;
    const QByteArray found = xClient(display, "xdotool", {"search", "--name", '^' + title + '$'}, &code);
    return code == 0 ? QString::fromUtf8(found).section('\n', 0, 0).trimmed() : QString();
}

// Waits until no window is titled `title`: the X server takes a window down
// as it sees its client's connection end, on a loaded machine a moment after
// the client itself has ended.
bool windowGoes(const QString& display, const QString& title) {
    return waitFor([&] { return findWindow(display, title).isEmpty(); }, 10000);
}

// The window's pixels, uncompressed, so that equal pictures give equal bytes.
QByteArray picture(const QString& display, const QString& window) {
    return xClient(display, "import", {"-window", window, "ppm:-"});
}

// The Stop button sits in the window's bottom right corner.
// Clicks the Stop button until the stand-in has ended. The window may not
// have its final size yet when it is first seen, so one click can miss.
void clickStop(const QString& display, const QString& window, QProcess& standin) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString geometry =
            QString::fromUtf8(xClient(display, "xdotool", {"getwindowgeometry", "--shell", window}));
        const int width = geometry.section("WIDTH=", 1).section('\n', 0, 0).toInt();
        const int height = geometry.section("HEIGHT=", 1).section('\n', 0, 0).toInt();
        xClient(
            display, "xdotool",
            {"mousemove", "--window", window, QString::number(width - 50), QString::number(height - 20), "click", "1"});
        if (standin.waitForFinished(1500)) return;
    }
}

// Feeds `view` one event a line, fields split by "|": "begin|2|5|scrub|/mnt/a",
// "percent|80", "busy", "files|17|60", "line|/mnt/a: scrub done",
// "finding|/pool|damage found".
void feed(ProgressView& view, const QStringList& events) {
    for (const QString& event : events) {
        const QStringList field = event.split('|');
        if (field[0] == "begin")
            view.stepBegins(field[1].toInt(), field[2].toInt(), field[3], field[4]);
        else if (field[0] == "percent")
            view.percent(field[1].toDouble());
        else if (field[0] == "busy")
            view.busy();
        else if (field[0] == "files")
            view.files(field[1].toInt(), field[2].toInt());
        else if (field[0] == "line")
            view.reportLine(field.mid(1).join('|'));
        else if (field[0] == "finding")
            view.finding(field[1], field.mid(2).join('|'));
        else
            QFAIL(qPrintable("no such event: " + event));
    }
}

// A row's bar in words: "busy" (no percentage), its percentage, or "hidden".
QString barState(const QProgressBar* bar) {
    if (bar->isHidden()) return "hidden";
    if (bar->minimum() == 0 && bar->maximum() == 0) return "busy";
    return bar->maximum() == 100 ? QString::number(bar->value()) : QString("maximum %1").arg(bar->maximum());
}

}  // namespace

class TestProgressWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowShowsTheJob();
    void everyStepTheEngineReportsHasItsWords_data();
    void everyStepTheEngineReportsHasItsWords();
    void rowsFollowTheEvents_data();
    void rowsFollowTheEvents();
    void windowListsLinesOnlyWhenAsked();
    void stopButtonAsksOnceAndWindowClosesAtTheEnd();
    void windowStaysWithTheOutcomeWhenSomethingIsWrong();
    void standinShowsItsWindowAndStopEndsTheJob();
    void standinWindowGoesAwayAtTheEnd();
    void standinWindowStaysAfterAProblem();
    void rowThatFoundSomethingKeepsItAndEveryLabelIsPlain();
    void standinWindowShowsAHostileNameAsText();
    void noWindowForAJobWithNothingDue_data();
    void noWindowForAJobWithNothingDue();
    void stopInTheWindowStopsTheServiceJob();
    void engineGetsTheStandinsEnvironment_data();
    void engineGetsTheStandinsEnvironment();

private:
    std::unique_ptr<Xvfb> xvfb_;
    QProcessEnvironment displayEnvironment() const;
};

void TestProgressWindow::initTestCase() {
    QVERIFY(module());
    if (::geteuid() != 0) {
        if (qgetenv("CI") == "true") QFAIL("the stand-in runs its engine directly only as root");
        QSKIP("the stand-in runs its engine directly only as root");
    }
    xvfb_ = std::make_unique<Xvfb>();
    QVERIFY2(xvfb_->ready(), "Xvfb did not start");
}

QProcessEnvironment TestProgressWindow::displayEnvironment() const {
    QProcessEnvironment env = standinEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", xvfb_->display());
    return env;
}

void TestProgressWindow::windowShowsTheJob() {
    std::unique_ptr<ProgressView> view(module()->makeWindow(CheckTitle, false, [] {}));
    QWidget* window = windowOf(view.get());
    QVERIFY(window);
    // Nothing shows before a step has run for a second.
    QVERIFY(!window->isVisible());
    QCOMPARE(window->windowTitle(), CheckTitle);
    // The job runs at login, while the user types: the window never takes the focus.
    QVERIFY(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(window->testAttribute(Qt::WA_ShowWithoutActivating));
    auto* step = window->findChild<QLabel*>("step");
    auto* filesystem = window->findChild<QLabel*>("filesystem");
    QVERIFY(step && filesystem);

    view->stepBegins(2, 5, "scrub", "/mnt/a\\012b");
    QVERIFY(!window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 3000);
    QCOMPARE(filesystem->text(), QString("/mnt/a\\012b"));
    QCOMPARE(step->text(), QString("step 2 of 5: checking every block"));
    // The next step moves the labels on: they tell the step in hand.
    view->stepBegins(3, 5, "trim", "/home");
    QCOMPARE(filesystem->text(), QString("/home"));
    QCOMPARE(step->text(), QString("step 3 of 5: trimming"));
}

// Every kind of step, as the engine's run announces it ("@step", its name from
// the step traits), reaches the window through the stand-in's reading of the
// line and is told in its own words: none falls back to its bare name, and
// kinds that share a name are told alike. A step that defragments counts its
// files in the same words.
void TestProgressWindow::everyStepTheEngineReportsHasItsWords_data() {
    QTest::addColumn<int>("kind");
    for (const disks::StepTraits& traits : disks::kStepTraits)
        QTest::addRow("%d %s", int(traits.kind), std::string(traits.name).c_str()) << int(traits.kind);
}

void TestProgressWindow::everyStepTheEngineReportsHasItsWords() {
    QFETCH(int, kind);
    const disks::StepTraits& traits = disks::traitsOf(disks::StepKind(kind));
    const QString words = QString::fromUtf8(traits.activity.data(), qsizetype(traits.activity.size()));
    std::unique_ptr<ProgressView> view(module()->makeWindow(CheckTitle, false, [] {}));
    QWidget* window = windowOf(view.get());
    QVERIFY(window);
    LineRouter router(false, view.get());
    router.feed(QByteArray::fromStdString(disks::eventStep(4, 9, disks::stepName(traits.kind), "/mnt/a b")));
    QVERIFY(!words.isEmpty());
    QVERIFY2(words != QString::fromUtf8(traits.name.data(), qsizetype(traits.name.size())), qPrintable(words));
    QCOMPARE(window->findChild<QLabel*>("step")->text(), "step 4 of 9: " + words);
    QCOMPARE(window->findChild<QLabel*>("filesystem")->text(), QString("/mnt/a b"));
    QCOMPARE(window->findChild<QLabel*>("activity")->text(), words);
    router.feed(QByteArray::fromStdString(disks::eventFiles(1, 1)));
    router.feed(QByteArray::fromStdString(disks::eventFiles(2, 7)));
    QCOMPARE(window->findChild<QLabel*>("activity")->text(), words + " 2 of 7 files");
}

// How the events of a job merge into its rows: one row per filesystem, with
// its mount point, what is happening in words, and a bar ("busy" until the
// tool gives a percentage, then the percentage, hidden under a finding). Each
// row of the table feeds one job's events and reads every row of the window.
void TestProgressWindow::rowsFollowTheEvents_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("mounts");
    QTest::addColumn<QStringList>("activities");
    QTest::addColumn<QStringList>("bars");
    const QStringList scrub = {"begin|2|5|scrub|/mnt/a\\012b"};
    const QStringList scrubDone =
        scrub + QStringList{"percent|12.5", "percent|80", "busy", "line|/mnt/a\\012b: scrub done (no errors found)"};
    const QStringList homeDefragments = scrubDone + QStringList{"begin|3|5|trim|/home", "begin|4|5|defragment|/home"};
    QTest::newRow("a step begins: its filesystem's row, busy")
        << scrub << QStringList{"/mnt/a\\012b"} << QStringList{"checking every block"} << QStringList{"busy"};
    QTest::newRow("the tool's percentage fills the bar")
        << scrub + QStringList{"percent|12.5", "percent|80"} << QStringList{"/mnt/a\\012b"}
        << QStringList{"checking every block"} << QStringList{"80"};
    QTest::newRow("busy again once the tool gives none")
        << scrub + QStringList{"percent|80", "busy"} << QStringList{"/mnt/a\\012b"}
        << QStringList{"checking every block"} << QStringList{"busy"};
    QTest::newRow("the step's line gives its row the outcome and a full bar")
        << scrubDone << QStringList{"/mnt/a\\012b"} << QStringList{"scrub done (no errors found)"}
        << QStringList{"100"};
    QTest::newRow("the next filesystem gets a row of its own")
        << scrubDone + QStringList{"begin|3|5|trim|/home"} << QStringList{"/mnt/a\\012b", "/home"}
        << QStringList{"scrub done (no errors found)", "trimming"} << QStringList{"100", "busy"};
    QTest::newRow("a later step of the same filesystem takes over its row")
        << homeDefragments << QStringList{"/mnt/a\\012b", "/home"}
        << QStringList{"scrub done (no errors found)", "defragmenting"} << QStringList{"100", "busy"};
    QTest::newRow("a defragmentation counts its files")
        << homeDefragments + QStringList{"files|17|60"} << QStringList{"/mnt/a\\012b", "/home"}
        << QStringList{"scrub done (no errors found)", "defragmenting 17 of 60 files"} << QStringList{"100", "busy"};
    QTest::newRow("a third filesystem, a third row")
        << homeDefragments + QStringList{"begin|5|5|consolidate free space|/pool"}
        << QStringList{"/mnt/a\\012b", "/home", "/pool"}
        << QStringList{"scrub done (no errors found)", "defragmenting", "consolidating free space"}
        << QStringList{"100", "busy", "busy"};
    // A finding is its row's last word: the later lines of its filesystem never make it read "done" with a
    // full bar.
    QTest::newRow("a finding outlasts the later steps of its filesystem")
        << QStringList{"begin|1|3|scrub|/pool",
                       "line|/pool: scrub problem found (16 uncorrectable errors, 0 errors corrected)",
                       "finding|/pool|damage found: 16 damaged blocks",
                       "begin|2|3|device stats|/pool",
                       "percent|50",
                       "line|/pool: device stats done (34 device errors recorded, none new since the last complete "
                       "scrub)"}
        << QStringList{"/pool"} << QStringList{"damage found: 16 damaged blocks"} << QStringList{"hidden"};
    QTest::newRow("a finding for a filesystem without a row makes none")
        << QStringList{"begin|1|1|scrub|/pool", "finding|/other|damage found"} << QStringList{"/pool"}
        << QStringList{"checking every block"} << QStringList{"busy"};
    // A step name the table does not have is told as it came, never guessed at.
    QTest::newRow("a step the window does not know is told by its name")
        << QStringList{"begin|1|1|new kind of step|/pool"} << QStringList{"/pool"} << QStringList{"new kind of step"}
        << QStringList{"busy"};
    QTest::newRow("a line of another filesystem leaves the row alone")
        << QStringList{"begin|1|2|scrub|/pool", "percent|40", "line|/home: error record done"} << QStringList{"/pool"}
        << QStringList{"checking every block"} << QStringList{"40"};
}

void TestProgressWindow::rowsFollowTheEvents() {
    QFETCH(QStringList, events);
    QFETCH(QStringList, mounts);
    QFETCH(QStringList, activities);
    QFETCH(QStringList, bars);
    std::unique_ptr<ProgressView> view(module()->makeWindow(CheckTitle, false, [] {}));
    QWidget* window = windowOf(view.get());
    QVERIFY(window);
    feed(*view, events);
    QStringList shownMounts, shownActivities, shownBars;
    for (const QLabel* label : window->findChildren<QLabel*>("mount")) shownMounts << label->text();
    for (const QLabel* label : window->findChildren<QLabel*>("activity")) shownActivities << label->text();
    for (const QProgressBar* bar : window->findChildren<QProgressBar*>("bar")) shownBars << barState(bar);
    QCOMPARE(shownMounts, mounts);
    QCOMPARE(shownActivities, activities);
    QCOMPARE(shownBars, bars);
}

void TestProgressWindow::windowListsLinesOnlyWhenAsked() {
    for (bool listLines : {false, true}) {
        std::unique_ptr<ProgressView> view(module()->makeWindow("Tidewick: optimising disks", listLines, [] {}));
        view->stepBegins(1, 1, "trim", "/mnt/a");
        view->reportLine("    e4defrag 1.47.0 (5-Feb-2023)");
        view->reportLine("    btrfs-progs v6.2");
        view->reportLine("    [1/60]\\015[2/60]\\015[3/60] 5%");
        view->reportLine("/mnt/a: trim done (1 byte trimmed)");
        view->reportLine("    fstrim: 1 byte trimmed");
        QWidget* window = windowOf(view.get());
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 3000);
        auto* lines = window->findChild<QListWidget*>("lines");
        auto* details = window->findChild<QToolButton*>("details");
        QCOMPARE(lines != nullptr, listLines);
        QCOMPARE(details != nullptr, listLines);
        if (!lines) continue;
        // The tools' own lines, without banners and carriage-return progress, under a collapsed Details.
        QCOMPARE(lines->count(), 2);
        QCOMPARE(lines->item(0)->text(), QString("/mnt/a: trim done (1 byte trimmed)"));
        QCOMPARE(lines->item(1)->text(), QString("    fstrim: 1 byte trimmed"));
        QVERIFY(!lines->isVisible());
        QCOMPARE(details->text(), QString("Details"));
        details->click();
        QVERIFY(lines->isVisible());
        details->click();
        QVERIFY(!lines->isVisible());
    }
}

void TestProgressWindow::stopButtonAsksOnceAndWindowClosesAtTheEnd() {
    int stops = 0;
    std::unique_ptr<ProgressView> view(module()->makeWindow(CheckTitle, false, [&stops] { ++stops; }));
    QWidget* window = windowOf(view.get());
    auto* stop = window->findChild<QPushButton*>("stop");
    QVERIFY(stop);
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(stops, 1);
    view->stepBegins(1, 1, "scrub", "/mnt/a");
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 3000);
    view->stopping();
    QVERIFY(!stop->isEnabled());
    QVERIFY(window->isVisible());
    // All went well: it goes by itself.
    bool closed = false;
    QCOMPARE(view->finished(ExitCode::AllDone, QString(), [&closed] { closed = true; }), false);
    QVERIFY(!window->isVisible());
    QVERIFY(!closed);
}

void TestProgressWindow::windowStaysWithTheOutcomeWhenSomethingIsWrong() {
    for (int code : {ExitCode::ProblemFound, ExitCode::StepFailed, ExitCode::Stopped}) {
        std::unique_ptr<ProgressView> view(module()->makeWindow(CheckTitle, false, [] {}));
        QWidget* window = windowOf(view.get());
        // Even a job too short to have shown the window shows what went wrong.
        view->stepBegins(1, 1, "scrub", "/home");
        const QString outcome = "Tidewick found a problem on /home. Back up the files on it.";
        bool closed = false;
        QCOMPARE(view->finished(code, outcome, [&closed] { closed = true; }), true);
        QVERIFY(window->isVisible());
        auto* shown = window->findChild<QLabel*>("outcome");
        auto* close = window->findChild<QPushButton*>("close");
        auto* stop = window->findChild<QPushButton*>("stop");
        QVERIFY(shown && close && stop);
        QCOMPARE(shown->text(), outcome);
        QVERIFY(shown->isVisible());
        QVERIFY(close->isVisible());
        QVERIFY(!stop->isVisible());
        QVERIFY(!closed);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(closed);
        QVERIFY(!window->isVisible());
    }
}

void TestProgressWindow::standinShowsItsWindowAndStopEndsTheJob() {
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    const QString gate = folder.path() + "/gate";
    QProcessEnvironment env = displayEnvironment();
    env.insert("FAKE_GATE", gate);
    env.insert("FAKE_HOLD", "1");
    const QString display = xvfb_->display();
    QString window;
    QByteArray at30, at30Again, at60;
    QByteArray hints;
    bool stable = false, moved = false;
    const StandinResult run =
        runStandin(folder.program("tidewick-scandskw"), {"/A", "/N"}, env, false, [&](QProcess& standin) {
            QVERIFY(waitFor([&] { return !(window = findWindow(display, CheckTitle)).isEmpty(); }, 15000));
            hints = xClient(display, "xprop", {"-id", window, "WM_HINTS"});
            writeFile(gate + ".1", "");
            // A busy bar moves by itself; a bar at a percentage stands still.
            stable = waitFor(
                [&] {
                    at30 = picture(display, window);
                    QThread::msleep(300);
                    at30Again = picture(display, window);
                    return !at30.isEmpty() && at30Again == at30;
                },
                10000);
            writeFile(gate + ".2", "");
            moved = waitFor([&] { return (at60 = picture(display, window)) != at30 && !at60.isEmpty(); }, 10000);
            clickStop(display, window, standin);
        });
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QVERIFY(!window.isEmpty());
    QVERIFY2(hints.contains("Client accepts input or input focus: False"), hints.constData());
    // Nothing else in the window changes on its own: the bar moved from 30 to 60.
    QVERIFY(stable);
    QVERIFY(moved);
    QCOMPARE(run.exitCode, ExitCode::Stopped);
    QVERIFY(QFile::exists(folder.stoppedFile()));
    QVERIFY(run.out.endsWith(FakeEngine::StoppedSummary + '\n'));
    // With a window there is no progress on stderr.
    QVERIFY2(!run.err.contains("step 1 of 2"), qPrintable(run.err));
    QVERIFY2(windowGoes(display, CheckTitle), "the window stayed");
}

void TestProgressWindow::standinWindowGoesAwayAtTheEnd() {
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    const QString gate = folder.path() + "/gate";
    QProcessEnvironment env = displayEnvironment();
    env.insert("FAKE_GATE", gate);
    const QString display = xvfb_->display();
    const QString title = "Tidewick: optimising disks";
    bool seen = false;
    const StandinResult run =
        runStandin(folder.program("tidewick-defrag"), {"/ALL", "/U", "/NOPROMPT"}, env, false, [&](QProcess&) {
            seen = waitFor([&] { return !findWindow(display, title).isEmpty(); }, 15000);
            for (const char* n : {".1", ".2", ".3"}) writeFile(gate + n, "");
        });
    QVERIFY(seen);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, ExitCode::AllDone);
    QCOMPARE(run.out, FakeEngine::Trimmed + '\n' + FakeEngine::Summary + '\n');
    QVERIFY2(windowGoes(display, title), "the window stayed");
}

// A problem found keeps the window, with the outcome, until its Close is clicked.
void TestProgressWindow::standinWindowStaysAfterAProblem() {
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    QProcessEnvironment env = displayEnvironment();
    env.insert("FAKE_PROBLEM", "1");
    env.insert("FAKE_EXIT", "1");
    const QString display = xvfb_->display();
    QString window;
    bool stillThere = false;
    const StandinResult run =
        runStandin(folder.program("tidewick-scandskw"), {"/A", "/N"}, env, false, [&](QProcess& standin) {
            QVERIFY(waitFor([&] { return !(window = findWindow(display, CheckTitle)).isEmpty(); }, 15000));
            // The engine has long ended; the stand-in waits for its user.
            stillThere = !standin.waitForFinished(2000) && !findWindow(display, CheckTitle).isEmpty();
            clickStop(display, window, standin);  // the Close button stands where Stop stood
        });
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QVERIFY(!window.isEmpty());
    QVERIFY(stillThere);
    QCOMPARE(run.exitCode, ExitCode::ProblemFound);
    QVERIFY2(run.out.contains("/mnt/a b: scrub problem found ("), qPrintable(run.out));
    QVERIFY2(windowGoes(display, CheckTitle), "the window stayed");
}

// A finding is its row's last word: the later lines of its filesystem never
// make it read "done" with a full bar. Every label is plain text.
void TestProgressWindow::rowThatFoundSomethingKeepsItAndEveryLabelIsPlain() {
    std::unique_ptr<ProgressView> view(module()->makeWindow(CheckTitle, true, [] {}));
    QWidget* window = windowOf(view.get());
    const QString hostile = "/mnt/<b>x</b> <img src=\"/dev/zero\">";
    view->stepBegins(1, 3, "scrub", "/pool");
    view->reportLine("/pool: scrub problem found (16 uncorrectable errors, 0 errors corrected)");
    view->finding("/pool", "damage found: 16 damaged blocks");
    view->stepBegins(2, 3, "device stats", "/pool");
    view->percent(50);
    view->reportLine("/pool: device stats done (34 device errors recorded, none new since the last complete scrub)");
    view->stepBegins(3, 3, "scrub", hostile);
    view->reportLine(hostile + ": scrub done (no errors found)");
    // A finding for a filesystem without a row of its own makes none.
    view->finding("/other", "damage found");
    const QList<QLabel*> mounts = window->findChildren<QLabel*>("mount");
    const QList<QLabel*> activities = window->findChildren<QLabel*>("activity");
    const QList<QProgressBar*> bars = window->findChildren<QProgressBar*>("bar");
    QCOMPARE(mounts.size(), 2);
    QCOMPARE(activities.at(0)->text(), QString("damage found: 16 damaged blocks"));
    QVERIFY(bars.at(0)->isHidden());
    QCOMPARE(mounts.at(1)->text(), hostile);
    QCOMPARE(activities.at(1)->text(), QString("scrub done (no errors found)"));
    QCOMPARE(bars.at(1)->value(), 100);
    // A very long name is cut in its middle, where the window gives it a line of its own.
    const QString longName = "/mnt/" + QString(600, 'l') + "/end";
    view->stepBegins(3, 3, "scrub", longName);
    view->finished(ExitCode::ProblemFound, "Tidewick found a problem on " + hostile + " and " + longName + ".", [] {});
    for (QLabel* label : window->findChildren<QLabel*>())
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName() + ": " + label->text()));
    QVERIFY2(window->sizeHint().width() < 1000, qPrintable(QString::number(window->sizeHint().width())));
    QVERIFY(window->findChildren<QLabel*>("mount").at(2)->text().startsWith("/mnt/lll"));
    QVERIFY(window->findChildren<QLabel*>("mount").at(2)->text().endsWith("lll/end"));
}

// The real stand-in under the test's X server, within a bounded address
// space: a name that, as rich text, would load /dev/zero as a picture shows
// as text, and the stand-in ends as the job did.
void TestProgressWindow::standinWindowShowsAHostileNameAsText() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's shadow memory needs more address space than the bound gives");
#endif
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    QProcessEnvironment env = displayEnvironment();
    env.insert("FAKE_HOSTILE", "1");
    env.insert("FAKE_EXIT", "1");
    const QString display = xvfb_->display();
    QString window;
    // 1 GiB: some ten times what the window needs; /dev/zero read as a picture has no end.
    const QStringList bounded = {"-c", "ulimit -v 1048576 && exec \"$0\" /A /N", folder.program("tidewick-scandskw")};
    const StandinResult run = runStandin("/bin/sh", bounded, env, false, [&](QProcess& standin) {
        QVERIFY(waitFor([&] { return !(window = findWindow(display, CheckTitle)).isEmpty(); }, 15000));
        // The engine has ended with its finding; the window stays with the outcome.
        QVERIFY(!standin.waitForFinished(2500));
        clickStop(display, window, standin);  // the Close button stands where Stop stood
    });
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QVERIFY(!window.isEmpty());
    QCOMPARE(run.exitCode, ExitCode::ProblemFound);
    QVERIFY2(run.err.contains("Tidewick found a problem on /mnt/<b>x</b> & <img src=\"/dev/zero\">"),
             qPrintable(run.err));
}

void TestProgressWindow::noWindowForAJobWithNothingDue_data() {
    QTest::addColumn<bool>("nothingDue");
    QTest::newRow("no step at all") << true;
    QTest::newRow("steps over within a second") << false;
}

// Nothing due, or done at once: no window flashes up at login.
void TestProgressWindow::noWindowForAJobWithNothingDue() {
    QFETCH(bool, nothingDue);
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    QProcessEnvironment env = displayEnvironment();
    if (nothingDue) env.insert("FAKE_NOTHING", "1");
    const QString display = xvfb_->display();
    bool seen = false;
    const StandinResult run =
        runStandin(folder.program("tidewick-scandskw"), {"/A", "/N"}, env, false, [&](QProcess& standin) {
            while (standin.state() != QProcess::NotRunning) {
                if (!findWindow(display, CheckTitle).isEmpty()) seen = true;
                standin.waitForFinished(20);
            }
        });
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, ExitCode::AllDone);
    QVERIFY(!seen);
}

// Run as a normal user, the window's Stop stops the service's unit as SIGTERM does.
void TestProgressWindow::stopInTheWindowStopsTheServiceJob() {
    MockService systemd({{"units", QJsonArray{"tidewick-defrag-files.service"}},
                         {"report", QJsonArray{"@step 1 1 defragment /mnt/a b", "@percent 10"}},
                         {"hold", true}});
    QVERIFY(systemd.ready());
    QProcessEnvironment env = displayEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", systemd.address());
    env.insert("TIDEWICK_REPORT_DIR", systemd.reportDir());
    const QString display = xvfb_->display();
    const QString title = "Tidewick: optimising disks";
    QString window;
    const QString program = standinPath("C:\\WINDOWS\\DEFRAG.EXE");
    const StandinResult run = runStandin(program, {"/ALL", "/U", "/NOPROMPT"}, env, true, [&](QProcess& standin) {
        QVERIFY(waitFor([&] { return !(window = findWindow(display, title)).isEmpty(); }, 15000));
        clickStop(display, window, standin);
    });
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QVERIFY(!window.isEmpty());
    QCOMPARE(run.exitCode, ExitCode::Stopped);
    QVERIFY(systemd.calls().contains("StopUnit tidewick-defrag-files.service replace interactive=no"));
    QVERIFY2(windowGoes(display, title), "the window stayed");
}

void TestProgressWindow::engineGetsTheStandinsEnvironment_data() {
    QTest::addColumn<QString>("platform");  // empty: not set
    QTest::newRow("no platform asked for") << QString();
    QTest::newRow("xcb asked for") << "xcb";
    QTest::newRow("wayland and xcb asked for") << "wayland;xcb";
}

// The window's application is made with its own list of platforms to try, but
// the engine it starts gets the environment that the stand-in was started with.
void TestProgressWindow::engineGetsTheStandinsEnvironment() {
    QFETCH(QString, platform);
    FakeEngineFolder folder;
    QVERIFY(folder.ready());
    QProcessEnvironment env = displayEnvironment();
    if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
    const StandinResult run = runStandin(folder.program("tidewick-scandskw"), {"/A", "/N"}, env, false);
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exitCode, ExitCode::AllDone);
    // The window was made: no progress on stderr.
    QVERIFY2(!run.err.contains("step 1 of 2"), qPrintable(run.err));
    const std::optional<QString> seen = folder.engineVariable("QT_QPA_PLATFORM");
    QVERIFY2(seen.has_value() == !platform.isEmpty(), qPrintable(seen.value_or("(not set)")));
    if (seen) QCOMPARE(*seen, platform);
    QCOMPARE(folder.engineVariable("DISPLAY"), std::optional<QString>(xvfb_->display()));
}

QTEST_MAIN(TestProgressWindow)
#include "test_progress_window.moc"
