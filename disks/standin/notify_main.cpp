// tidewick-notify critical|normal SUMMARY BODY: the stand-ins' desktop
// notification, sent and then watched until the user is done with it.

#include "standin/DesktopNotice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <unistd.h>

namespace {

// The longest it waits for the user: a login's notification is seen the same day or not at all.
constexpr int WatchMs = 12 * 60 * 60 * 1000;

QString programFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    return QFileInfo(QString::fromLocal8Bit(path, int(n))).absolutePath();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() != 3 || (arguments[0] != "critical" && arguments[0] != "normal")) return 64;
    Notice notice;
    notice.critical = arguments[0] == "critical";
    notice.summary = arguments[1];
    notice.body = arguments[2];
    DesktopNotice desktop(notice, programFolder());
    // No notification server: the stand-in's line on stderr is all there is.
    if (!desktop.send()) return 0;
    QObject::connect(&desktop, &DesktopNotice::over, &app, &QCoreApplication::quit);
    QTimer::singleShot(WatchMs, &app, &QCoreApplication::quit);
    return app.exec();
}
