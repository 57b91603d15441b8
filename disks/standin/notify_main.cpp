// tidewick-notify critical|normal SUMMARY BODY: the stand-ins' desktop
// notification, sent and then watched until the user is done with it. It
// outlives the stand-in that starts it, which gives it /dev/null for its
// standard handles (showNotice): it keeps what it is given.

#include "standin/DesktopNotice.h"
#include "model/Model.h"
#include "platform/ApplicationStart.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

// The longest it waits for the user: a login's notification is seen the same day or not at all.
constexpr int WatchMs = 12 * 60 * 60 * 1000;

}  // namespace

int main(int argc, char** argv) {
    const auto app = makeApplication<QCoreApplication>(argv[0]);
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.size() != 3 || (arguments[0] != "critical" && arguments[0] != "normal")) {
        std::fprintf(stderr, "usage: tidewick-notify critical|normal SUMMARY BODY\n");
        return disks::ExitCode::Usage;
    }
    standin::Notice notice;
    notice.critical = arguments[0] == "critical";
    notice.summary = arguments[1];
    notice.body = arguments[2];
    standin::DesktopNotice desktop(notice, programFolder());
    // No notification server: the stand-in's line on stderr is all there is.
    if (!desktop.send()) return disks::ExitCode::AllDone;
    QObject::connect(&desktop, &standin::DesktopNotice::over, app.get(), &QCoreApplication::quit);
    QTimer::singleShot(WatchMs, app.get(), &QCoreApplication::quit);
    return app->exec();
}
