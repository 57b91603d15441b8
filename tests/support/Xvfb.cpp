#include "Xvfb.h"

#include "TestHelpers.h"

#include <QThread>

#include <csignal>
#include <sys/prctl.h>

Xvfb::Xvfb(const QString& screen) {
    // A test that is killed (a timeout, a sanitizer's abort) runs no
    // destructor: the server then ends with it instead of living on, holding
    // whatever descriptors the test had inherited.
    server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -displayfd: the server picks a free display and names it on stdout.
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp"});
    if (!server_.waitForReadyRead(15000)) return;
    const QString number = QString::fromUtf8(server_.readLine()).trimmed();
    if (!number.isEmpty()) display_ = ':' + number;
}

Xvfb::~Xvfb() {
    server_.terminate();
    if (!server_.waitForFinished(3000)) server_.kill();
    server_.waitForFinished(3000);
}

QString xdotool(const QString& display, const QStringList& arguments) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    tool.setProcessEnvironment(environment);
    tool.start("xdotool", arguments);
    tool.waitForFinished(20000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

bool chooseMenuItem(const QString& display, const QString& window, const QString& menuKey, const QString& itemKey,
                    const std::function<bool()>& done) {
    for (int attempt = 1; attempt <= 5; ++attempt) {
        xdotool(display, {"windowfocus", "--sync", window});
        xdotool(display, {"key", menuKey});
        QThread::msleep(300 * attempt);
        xdotool(display, {"key", itemKey});
        if (waitFor(done, 3000)) return true;
        xdotool(display, {"key", "Escape"});
    }
    return false;
}
