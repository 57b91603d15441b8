// The real configurator as a process: without a display, ending on SIGTERM,
// refusing a second instance, and a choice that the real runner then performs.
#include "SettingsStore.h"
#include "TempEnvironment.h"
#include "TestHelpers.h"
#include "Xvfb.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString Config = TIDEWICK_BIN_DIR "/TidewickConfig";
const QString Runner = TIDEWICK_BIN_DIR "/Tidewick";

// A private session bus on which a desktop's global menu bar has claimed its
// registrar's name, as on a desktop that takes the programs' menus out of
// their windows.
class GlobalMenuBus {
public:
    GlobalMenuBus() {
        bus_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!bus_.waitForReadyRead(10000)) return;
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        registrar_.setProcessEnvironment(env);
        registrar_.start("/usr/bin/python3",
                         {"-m", "dbusmock", "--session", Registrar, "/com/canonical/AppMenu/Registrar", Registrar});
        QDBusConnection probe = QDBusConnection::connectToBus(address_, "tidewick-menu-probe");
        ready_ = waitFor([&] { return probe.isConnected() && probe.interface()->isServiceRegistered(Registrar); });
        QDBusConnection::disconnectFromBus("tidewick-menu-probe");
    }
    ~GlobalMenuBus() {
        for (QProcess* process : {&registrar_, &bus_}) {
            process->terminate();
            if (!process->waitForFinished(3000)) process->kill();
            process->waitForFinished(3000);
        }
    }
    bool ready() const { return ready_; }
    QString address() const { return address_; }

private:
    static constexpr const char* Registrar = "com.canonical.AppMenu.Registrar";
    QProcess bus_;
    QProcess registrar_;
    QString address_;
    bool ready_ = false;
};

}  // namespace

class TestConfigProcess : public QObject {
    Q_OBJECT
private slots:
    void needsADisplay_data();
    void needsADisplay();
    void closedStandardErrorIsHarmless();
    void commandLineIsNotRead();
    void viewerGetsTheStartingEnvironment();
    void viewerThatFindsNothingIsToldOf();
    void menuStaysInTheWindowBesideAGlobalMenuBar();
    void terminationRunsTheClosingSequence();
    void secondInstanceEndsAtOnce();
    void choiceIsTheRunnersNextRun();
    void brokenStoreIsNamedAndLeftAlone();

private:
    QString lockPath() const { return env_.configHome() + "/Tidewick/TidewickConfig.lock"; }
    void startConfig(QProcess& process, const QProcessEnvironment& environment) {
        process.setProcessEnvironment(environment);
        process.start(Config, {});
        QVERIFY(process.waitForStarted());
    }
    // Starts the configurator on `x`'s screen with `environment` otherwise, and
    // waits for its window: gives the window's id, empty when none appeared.
    QString startOnScreen(QProcess& process, const Xvfb& x, QProcessEnvironment environment) {
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("DISPLAY", x.display());
        startConfig(process, environment);
        if (process.state() != QProcess::Running) return {};
        return xdotool(x.display(), {"search", "--sync", "--name", "^Tidewick Configuration$"}).section('\n', 0, 0);
    }
    // Ends it as the end of a session does, by SIGTERM; it ends well.
    void endBySigterm(QProcess& process) {
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
    TempEnvironment env_;
};

void TestConfigProcess::needsADisplay_data() {
    QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM as the user set it, "" for unset
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("told");
    QTest::newRow("no display at all") << "" << "" << "none is set";
    QTest::newRow("a display that cannot be reached") << "" << ":97" << ":97 cannot be reached";
    QTest::newRow("xcb asked, its display cannot be reached") << "xcb" << ":97" << "QT_QPA_PLATFORM=xcb cannot start";
    QTest::newRow("xcb asked, no display at all") << "xcb" << "" << "QT_QPA_PLATFORM=xcb cannot start";
    QTest::newRow("a platform that does not exist")
        << "nosuchplatform" << ":97" << "QT_QPA_PLATFORM=nosuchplatform cannot start";
}

void TestConfigProcess::needsADisplay() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, told);
    QProcessEnvironment environment = env_.processEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
    if (!platform.isEmpty()) environment.insert("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty()) environment.insert("DISPLAY", display);
    QProcess config;
    startConfig(config, environment);
    QVERIFY(config.waitForFinished(10000));
    QCOMPARE(config.exitStatus(), QProcess::NormalExit);
    QCOMPARE(config.exitCode(), 1);
    const QStringList errors = QString::fromUtf8(config.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // Our own line is the last; the toolkit may have said why before it.
    QVERIFY(!errors.isEmpty());
    QVERIFY2(errors.last().startsWith("TidewickConfig needs a graphical display") && errors.last().contains(told),
             qPrintable(errors.join('\n')));
    if (platform.isEmpty() && display.isEmpty()) QCOMPARE(errors.size(), 1);
    QVERIFY(!QFile::exists(env_.storePath()));
}

void TestConfigProcess::closedStandardErrorIsHarmless() {
    // Its one line, that no display is set, goes to a pipe whose reader has
    // gone: the line is dropped and the configurator still ends as it should,
    // not by SIGPIPE.
    QProcessEnvironment environment = env_.processEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.remove(name);
    int pipeEnds[2];
    QVERIFY(::pipe(pipeEnds) == 0);
    ::close(pipeEnds[0]);
    const int writeEnd = pipeEnds[1];
    QProcess config;
    config.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, 2); });
    startConfig(config, environment);
    QVERIFY(config.waitForFinished(10000));
    ::close(writeEnd);
    QCOMPARE(config.exitStatus(), QProcess::NormalExit);
    QCOMPARE(config.exitCode(), 1);
}

void TestConfigProcess::commandLineIsNotRead() {
    // Qt's own options on the command line change nothing: the platform that
    // does not exist is never tried, and the window comes up as always.
    QProcess config;
    config.setProcessEnvironment(env_.processEnvironment());
    config.start(Config, {"-platform", "nosuchplatform", "-reverse", "-style", "nosuchstyle"});
    QVERIFY(config.waitForStarted());
    QVERIFY2(!config.waitForFinished(1500), qPrintable(QString::fromUtf8(config.readAllStandardError())));
    endBySigterm(config);
}

void TestConfigProcess::viewerGetsTheStartingEnvironment() {
    Xvfb x;
    QVERIFY(x.ready());
    TempEnvironment env;
    // A text viewer that tells what it got of the display settings.
    const QString seen = env.home() + "/viewer.log";
    const QString bin = env.home() + "/bin";
    QVERIFY(writeFile(bin + "/xdg-open",
                      QString("#!/bin/sh\necho \"${QT_QPA_PLATFORM-<unset>} $1\" > '%1'\n").arg(seen).toUtf8()));
    QVERIFY(QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::ExeOwner));

    QProcessEnvironment withViewer = env.processEnvironment();
    withViewer.insert("PATH", bin + ':' + withViewer.value("PATH", "/usr/bin:/bin"));
    QProcess config;
    const QString window = startOnScreen(config, x, withViewer);
    QVERIFY2(!window.isEmpty(), "the configuration window did not appear");

    // File, Readme.txt, by the menu's access letters.
    QVERIFY2(chooseMenuItem(x.display(), window, "alt+f", "r", [&] { return !readFile(seen).isEmpty(); }),
             "the viewer was not started");
    QCOMPARE(readFile(seen), QByteArray("<unset> " TIDEWICK_BIN_DIR "/readme.txt\n"));
    QCOMPARE(config.state(), QProcess::Running);

    endBySigterm(config);
}

void TestConfigProcess::viewerThatFindsNothingIsToldOf() {
    Xvfb x;
    QVERIFY(x.ready());
    TempEnvironment env;
    // xdg-open as it ends when no program can show the file: at once, exit code 3.
    const QString started = env.home() + "/viewer.log";
    const QString bin = env.home() + "/bin";
    QVERIFY(writeFile(bin + "/xdg-open", QString("#!/bin/sh\necho \"$1\" >> '%1'\nexit 3\n").arg(started).toUtf8()));
    QVERIFY(QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::ExeOwner));

    QProcessEnvironment withViewer = env.processEnvironment();
    withViewer.insert("PATH", bin + ':' + withViewer.value("PATH", "/usr/bin:/bin"));
    QProcess config;
    const QString window = startOnScreen(config, x, withViewer);
    QVERIFY2(!window.isEmpty(), "the configuration window did not appear");

    // The message box has the program's title, "Tidewick Config".
    auto messageBox = [&] { return xdotool(x.display(), {"search", "--onlyvisible", "--name", "^Tidewick Config$"}); };
    QVERIFY(messageBox().isEmpty());
    QVERIFY2(chooseMenuItem(x.display(), window, "alt+f", "r", [&] { return !readFile(started).isEmpty(); }),
             "xdg-open was not started");
    QVERIFY2(waitFor([&] { return !messageBox().isEmpty(); }, 10000), "no message box appeared");
    QCOMPARE(readFile(started), QByteArray(TIDEWICK_BIN_DIR "/readme.txt\n"));
    QCOMPARE(config.state(), QProcess::Running);

    // Its OK closes the box, and the window stays open.
    bool closed = false;
    for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
        const QString box = messageBox().section('\n', 0, 0);
        if (!box.isEmpty()) xdotool(x.display(), {"windowfocus", "--sync", box});
        xdotool(x.display(), {"key", "Return"});
        closed = waitFor([&] { return messageBox().isEmpty(); }, 2000);
    }
    QVERIFY2(closed, "the message box did not close");
    // The window stays: it has not ended a moment after its box closed.
    QVERIFY(!config.waitForFinished(300));
    QVERIFY(!xdotool(x.display(), {"search", "--onlyvisible", "--name", "^Tidewick Configuration$"}).isEmpty());

    endBySigterm(config);
}

void TestConfigProcess::menuStaysInTheWindowBesideAGlobalMenuBar() {
    Xvfb x;
    QVERIFY(x.ready());
    GlobalMenuBus menuBus;
    QVERIFY(menuBus.ready());
    TempEnvironment env;
    QProcessEnvironment withMenuBar = env.processEnvironment();
    withMenuBar.remove("XDG_CURRENT_DESKTOP");
    withMenuBar.insert("DBUS_SESSION_BUS_ADDRESS", menuBus.address());
    QProcess config;
    const QString window = startOnScreen(config, x, withMenuBar);
    QVERIFY2(!window.isEmpty(), "the configuration window did not appear");

    // The client area is 5616 twips high; the menu bar lies above it, inside the window. The window may be
    // mapped before it has its final size: its size is read until it holds that.
    QString geometry;
    auto size = [&] {
        geometry = xdotool(x.display(), {"getwindowgeometry", window});
        return geometry.section("Geometry: ", 1).section('\n', 0, 0);
    };
    waitFor([&] { return size().section('x', 1).toInt() > qRound(5616 / 15.0) + 10; }, 5000);
    QVERIFY2(size().section('x', 1).toInt() > qRound(5616 / 15.0) + 10, qPrintable(geometry));
    QCOMPARE(size().section('x', 0, 0).toInt(), qRound(6324 / 15.0));

    endBySigterm(config);
}

void TestConfigProcess::terminationRunsTheClosingSequence() {
    SettingsStore(env_.storePath()).Settings_Save("Tidewick", "Properties", "Reboot", "True");
    QProcess config;
    startConfig(config, env_.processEnvironment());
    QVERIFY(waitFor([&] { return lockHeld(lockPath()); }));
    QThread::msleep(300);  // the window is up and its load handling is over

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(config.processId()), SIGTERM);
    QVERIFY(config.waitForFinished(10000));
    // The closing sequence's half-second pause ran before the end.
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(config.exitStatus(), QProcess::NormalExit);
    QCOMPARE(config.exitCode(), 0);
    // Closing saved nothing: the store holds what it held.
    QProcess dump;
    dump.start("sqlite3", {env_.storePath(), "SELECT key || '=' || value FROM settings"});
    QVERIFY(dump.waitForFinished());
    QCOMPARE(dump.readAllStandardOutput(), QByteArray("Reboot=True\n"));
    QVERIFY(!lockHeld(lockPath()));
}

void TestConfigProcess::secondInstanceEndsAtOnce() {
    QProcess first;
    startConfig(first, env_.processEnvironment());
    QVERIFY(waitFor([&] { return lockHeld(lockPath()); }));

    QProcess second;
    QElapsedTimer clock;
    clock.start();
    startConfig(second, env_.processEnvironment());
    QVERIFY(second.waitForFinished(10000));
    QVERIFY(clock.elapsed() < 3000);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    first.kill();
    first.waitForFinished();
}

void TestConfigProcess::choiceIsTheRunnersNextRun() {
    Xvfb x;
    QVERIFY(x.ready());
    TempEnvironment env;
    const QString log = env.home() + "/tools.log";
    env.installTool("WINDOWS/SCANDSKW.EXE", "echo scan \"$@\" >> '" + log + "'");
    env.installTool("WINDOWS/DEFRAG.EXE", "echo defrag \"$@\" >> '" + log + "'");
    SettingsStore(env.storePath()).Settings_Save("Tidewick", "Properties", "TimesRan", "12");
    SettingsStore(env.storePath()).Settings_Save("Tidewick", "Properties", "Computer Voice", "OFF");

    QProcess config;
    const QString window = startOnScreen(config, x, env.processEnvironment());
    QVERIFY2(!window.isEmpty(), "the configuration window did not appear");

    // The focus starts on "Just Consolidate free space this time!": Space ticks it.
    xdotool(x.display(), {"windowfocus", "--sync", window});
    xdotool(x.display(), {"key", "space"});
    QVERIFY(config.waitForFinished(10000));
    QCOMPARE(config.exitCode(), 0);
    SettingsStore store(env.storePath());
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "Consolidate Only", ""), QString("True"));
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", "<missing>"), QString(""));

    QProcess runner;
    runner.setProcessEnvironment(env.processEnvironment());
    runner.start(Runner, {});
    QVERIFY(runner.waitForFinished(30000));
    QCOMPARE(runner.exitCode(), 0);
    QCOMPARE(readFile(log), QByteArray("defrag /ALL /Q /DETAILED /NOPROMPT\n"));
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "Consolidate Only", ""), QString("False"));
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString("0"));
}

void TestConfigProcess::brokenStoreIsNamedAndLeftAlone() {
    TempEnvironment env;
    const QByteArray garbage = QByteArray("\0\1 garbage, not a store", 24).repeated(50);
    QVERIFY(writeFile(env.storePath(), garbage));
    QProcess config;
    startConfig(config, env.processEnvironment());
    QVERIFY(config.waitForFinished(10000));
    QCOMPARE(config.exitCode(), 1);
    const QString errors = QString::fromUtf8(config.readAllStandardError());
    QVERIFY2(errors.contains(env.storePath()), qPrintable(errors));
    QCOMPARE(readFile(env.storePath()), garbage);
}

QTEST_GUILESS_MAIN(TestConfigProcess)
#include "test_config_process.moc"
