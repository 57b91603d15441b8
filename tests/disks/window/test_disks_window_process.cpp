// The real Tidewick Disks program under the test's own X server, driven with
// xdotool, as a normal user: its table from the engine beside it (a fake in
// the test's program folder that answers `status --json` from the fixture),
// a screenshot kept as the test's artefact, and "Check now" (and the selected
// row's own Check) reaching the broker on a private system bus for exactly the
// check job (of that row's filesystem), through the build's own stand-in (the build's broker, over a mock polkit that
// grants and the mock systemd, whose calls show what the broker was asked for).

#include "DiskJobs.h"
#include "FixtureStatus.h"
#include "MockService.h"
#include "OtherUserStage.h"
#include "Xvfb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace {

QByteArray xClient(const QString& display, const QString& program, const QStringList& arguments,
                   int* exitCode = nullptr) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) process.kill(), process.waitForFinished(2000);
    if (exitCode) *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

QString findWindow(const QString& display, const QString& title) {
    int code = 0;
    const QByteArray found =
        xClient(display, "xdotool", {"search", "--onlyvisible", "--name", '^' + title + '$'}, &code);
    return code == 0 ? QString::fromUtf8(found).section('\n', 0, 0).trimmed() : QString();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (condition()) return true;
        QThread::msleep(100);
    }
    return condition();
}

// The window's pixels, uncompressed, so that equal pictures give equal bytes; empty when they cannot be read.
QByteArray picture(const QString& display, const QString& window) {
    return xClient(display, "import", {"-window", window, "ppm:-"});
}

// Waits until the window's picture differs from `before` (when given) and
// then holds still over three grabs in a row: what the window was given to
// draw (its rows and their pictures, a new selection) is drawn. False when it
// did not settle so within `timeoutMs`.
bool waitForSettledPicture(const QString& display, const QString& window, int timeoutMs,
                           const QByteArray& before = {}) {
    QByteArray last;
    int same = 0;
    return waitFor(
        [&] {
            const QByteArray now = picture(display, window);
            const bool changed = !now.isEmpty() && (before.isEmpty() || now != before);
            same = changed && now == last ? same + 1 : 0;
            last = now;
            return same >= 2;
        },
        timeoutMs);
}

QStringList lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool writeText(const QString& path, const QByteArray& text, QFile::Permissions permissions) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() &&
           file.setPermissions(permissions);
}

const QFile::Permissions kReadable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions kRunnable = kReadable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

// A program folder of the test's own, open to `nobody`: a copy of the window
// (it finds the engine beside its own file) and a fake engine that logs each
// call and answers the status with the fixture, its maps copied beside it.
class WindowFolder {
public:
    WindowFolder() {
        driveShare_ = dir_.stageDriveFolder();
        if (driveShare_.isEmpty()) return;
        bool ok =
            QFile::copy(TIDEWICK_BIN_DIR "/TidewickDisks", program()) && QFile::setPermissions(program(), kRunnable);
        for (const QString& name : QDir(fixtureFolder()).entryList({"map-*.json"}))
            ok = ok && QFile::copy(fixtureFolder() + '/' + name, dir_.filePath(name)) &&
                 QFile::setPermissions(dir_.filePath(name), kReadable);
        ok = ok && writeText(dir_.filePath("status.json"), fixtureStatus(dir_.path()), kReadable);
        ok = ok && writeText(engineLog(), {}, kReadable | QFile::WriteGroup | QFile::WriteOther);
        const QByteArray engine =
            "#!/bin/sh\n"
            "printf '%s\\n' \"$*\" >> '" +
            engineLog().toUtf8() +
            "'\n"
            "[ \"$*\" = 'status --json' ] || exit 64\n"
            "exec cat '" +
            dir_.filePath("status.json").toUtf8() + "'\n";
        ok = ok && writeText(dir_.filePath("tidewick-disks"), engine, kRunnable);
        ready_ = ok && QDir().mkpath(home()) &&
                 QFile::setPermissions(home(), kRunnable | QFile::WriteGroup | QFile::WriteOther);
    }
    bool ready() const { return ready_; }
    QString program() const { return dir_.filePath("TidewickDisks"); }
    QString engineLog() const { return dir_.filePath("engine.log"); }
    QString home() const { return dir_.filePath("home"); }
    // Where the runner's command lines find the stand-ins, for XDG_DATA_DIRS.
    QString driveShare() const { return driveShare_; }
    int statusReads() const { return int(lines(engineLog()).filter("status --json").size()); }

private:
    OtherUserStage dir_;
    QString driveShare_;
    bool ready_ = false;
};

QString artefactFolder() { return QStringLiteral(TIDEWICK_TEST_DIR "/artefacts"); }

// The filesystem of the fixture's second row, the btrfs /home.
const QString kHomeUuid = "2c3d4e5f-0000-4000-8000-0000000b7f50";

// The units of the one list of disk jobs, as the build made them, and each
// template's instance for the fixture's /home.
QJsonArray everyJobsUnit() {
    QJsonArray units;
    for (const disk_jobs::DiskJob& job : disk_jobs::kDiskJobs) {
        units.append(QString::fromUtf8(job.unit.data(), qsizetype(job.unit.size())));
        units.append(QString::fromStdString(disk_jobs::instanceUnit(job, kHomeUuid.toStdString())));
    }
    return units;
}

// The window's environment: the test's X server, bus and folders, nothing of this machine's session.
QProcessEnvironment windowEnvironment(const Xvfb& xvfb, const MockService& systemd, const WindowFolder& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "TIDEWICK_DISKS_CONF", "WAYLAND_DISPLAY",
                             "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        env.remove(name);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", xvfb.display());
    env.insert("HOME", folder.home());
    // The build's drive folder, where the runner's command lines find the stand-ins, staged for nobody.
    env.insert("XDG_DATA_DIRS", folder.driveShare());
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", systemd.address());
    env.insert("TIDEWICK_REPORT_DIR", systemd.reportDir());
    return env;
}

}  // namespace

class TestDisksWindowProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (::geteuid() != 0) QSKIP("the window is run as another user: this test needs root");
    }

    void tableScreenshotAndCheckNow() {
        // A laptop's screen: the window at its default size, whole.
        Xvfb xvfb("1366x768");
        QVERIFY(xvfb.ready());
        MockService systemd({{"units", everyJobsUnit()},
                             {"report", QJsonArray{"@step 1 1 error record /", "/: error record done",
                                                   "Summary: 1 done, 0 skipped, 0 problems found, 0 failed"}},
                             {"exit", 0},
                             {"line_ms", 200}});
        QVERIFY(systemd.ready());
        WindowFolder folder;
        QVERIFY(folder.ready());

        QProcess window;
        window.setProcessEnvironment(windowEnvironment(xvfb, systemd, folder));
        window.setProcessChannelMode(QProcess::MergedChannels);
        window.start("setpriv", asOtherUser(folder.program()));
        QVERIFY(window.waitForStarted(10000));
        auto end = qScopeGuard([&window] {
            window.terminate();
            if (!window.waitForFinished(5000)) window.kill(), window.waitForFinished(3000);
        });

        QString windowId;
        QVERIFY2(waitFor([&] { return !(windowId = findWindow(xvfb.display(), "Tidewick Disks")).isEmpty(); }, 15000),
                 qPrintable(QString::fromUtf8(window.readAll())));
        QVERIFY(waitFor([&] { return folder.statusReads() >= 1; }, 10000));
        // Focused first: the selection's colour changes with the focus, and the Down below must show apart.
        xClient(xvfb.display(), "xdotool", {"windowfocus", "--sync", windowId});
        QVERIFY2(waitForSettledPicture(xvfb.display(), windowId, 15000), "the rows and pictures were not drawn");
        const QByteArray firstRow = picture(xvfb.display(), windowId);
        // The keyboard moves to the problem row: its picture pair is in the screenshot.
        xClient(xvfb.display(), "xdotool", {"key", "--clearmodifiers", "Down"});
        QVERIFY2(waitForSettledPicture(xvfb.display(), windowId, 15000, firstRow),
                 "the selection did not move to the next row");

        // The screenshot: the table, the problem row's mark and the pictures.
        QVERIFY(QDir().mkpath(artefactFolder()));
        const QString shot = artefactFolder() + "/tidewick-disks-window.png";
        QFile::remove(shot);
        int code = -1;
        xClient(xvfb.display(), "import", {"-window", windowId, shot}, &code);
        QCOMPARE(code, 0);
        const QImage image(shot);
        QVERIFY2(!image.isNull() && image.width() > 400 && image.height() > 300, qPrintable(shot));
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        QVERIFY2(colours.size() > 20, qPrintable(QString("%1 colours").arg(colours.size())));

        // "Check now" by its key, as a keyboard user starts it.
        xClient(xvfb.display(), "xdotool", {"key", "--clearmodifiers", "alt+c"});
        auto starts = [&systemd] { return systemd.calls().filter(QRegularExpression("^StartUnit ")); };
        QVERIFY2(waitFor([&] { return !starts().isEmpty(); }, 20000),
                 qPrintable(systemd.calls().join('\n') + QString::fromUtf8(window.readAll())));
        // The job's end reads the results again.
        QVERIFY2(waitFor([&] { return folder.statusReads() >= 2; }, 30000),
                 qPrintable(lines(folder.engineLog()).join('\n')));
        QCOMPARE(starts().size(), 1);
        QVERIFY2(starts().first().startsWith("StartUnit tidewick-check.service replace"), qPrintable(starts().first()));
        QCOMPARE(window.state(), QProcess::Running);
        // The window itself never ran the engine for anything but the status.
        for (const QString& line : lines(folder.engineLog())) QCOMPARE(line, QString("status --json"));
    }

    // The selected row's Check, by its key: the check of that one filesystem,
    // the instance of the check's template for its UUID, through StartFor.
    void checkOnTheSelectedRow() {
        Xvfb xvfb;
        QVERIFY(xvfb.ready());
        MockService systemd({{"units", everyJobsUnit()},
                             {"report", QJsonArray{"@step 1 1 device stats /home", "/home: device stats done",
                                                   "Summary: 1 done, 0 skipped, 0 problems found, 0 failed"}},
                             {"exit", 0},
                             {"line_ms", 200}});
        QVERIFY(systemd.ready());
        WindowFolder folder;
        QVERIFY(folder.ready());
        QProcess window;
        window.setProcessEnvironment(windowEnvironment(xvfb, systemd, folder));
        window.setProcessChannelMode(QProcess::MergedChannels);
        window.start("setpriv", asOtherUser(folder.program()));
        QVERIFY(window.waitForStarted(10000));
        auto end = qScopeGuard([&window] {
            window.terminate();
            if (!window.waitForFinished(5000)) window.kill(), window.waitForFinished(3000);
        });
        QString windowId;
        QVERIFY2(waitFor([&] { return !(windowId = findWindow(xvfb.display(), "Tidewick Disks")).isEmpty(); }, 15000),
                 qPrintable(QString::fromUtf8(window.readAll())));
        QVERIFY(waitFor([&] { return folder.statusReads() >= 1; }, 10000));
        xClient(xvfb.display(), "xdotool", {"windowfocus", "--sync", windowId});
        QVERIFY2(waitForSettledPicture(xvfb.display(), windowId, 15000), "the rows and pictures were not drawn");
        const QByteArray firstRow = picture(xvfb.display(), windowId);
        // The first row is selected at the start: one row down is /home.
        xClient(xvfb.display(), "xdotool", {"key", "--clearmodifiers", "Down"});
        QVERIFY2(waitForSettledPicture(xvfb.display(), windowId, 15000, firstRow),
                 "the selection did not move to /home");
        xClient(xvfb.display(), "xdotool", {"key", "--clearmodifiers", "alt+k"});
        auto starts = [&systemd] { return systemd.calls().filter(QRegularExpression("^StartUnit ")); };
        QVERIFY2(waitFor([&] { return !starts().isEmpty(); }, 20000),
                 qPrintable(systemd.calls().join('\n') + QString::fromUtf8(window.readAll())));
        QVERIFY2(waitFor([&] { return folder.statusReads() >= 2; }, 30000),
                 qPrintable(lines(folder.engineLog()).join('\n')));
        QCOMPARE(starts(), QStringList{"StartUnit tidewick-check@" + kHomeUuid + ".service replace interactive=no"});
        QCOMPARE(window.state(), QProcess::Running);
        for (const QString& line : lines(folder.engineLog())) QCOMPARE(line, QString("status --json"));
    }
};

QTEST_GUILESS_MAIN(TestDisksWindowProcess)
#include "test_disks_window_process.moc"
