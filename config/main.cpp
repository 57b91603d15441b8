#include "restart.h"
#include "Version.h"

#include "platform/ApplicationStart.h"
#include "platform/DesktopServices.h"
#include "platform/StandardHandles.h"
#include "platform/TerminationSignal.h"

#include <QApplication>
#include <QSessionManager>

#include <cstdio>

int main() {
    keepLoggingHarmless();
    const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    if (asked.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "TidewickConfig needs a graphical display, and none is set (DISPLAY, WAYLAND_DISPLAY).\n");
        return 1;
    }
    // A display that cannot be reached falls through to the minimal platform,
    // and is told below, instead of aborting in the toolkit.
    const auto app = makeApplication<QApplication>("TidewickConfig", platformsToTry("minimal"));
    if (QGuiApplication::platformName() == "minimal" && !asked.startsWith("minimal")) {
        if (asked.isEmpty())
            std::fprintf(stderr, "TidewickConfig needs a graphical display, and %s cannot be reached.\n",
                         qPrintable(qEnvironmentVariable("WAYLAND_DISPLAY", qEnvironmentVariable("DISPLAY"))));
        else
            std::fprintf(stderr, "TidewickConfig needs a graphical display, and QT_QPA_PLATFORM=%s cannot start.\n",
                         asked.constData());
        return 1;
    }
    QApplication::setApplicationName(restart::Title);
    QApplication::setApplicationVersion(TidewickConfigVersion);

    // The session ending reaches the window as any other close request does,
    // also while the window is still loading.
    TerminationSignal termination;
    DesktopServices services("TidewickConfig", restart::Title);
    restart window(services);
    QObject::connect(&termination, &TerminationSignal::requested, &window, [&window] { window.close(); });
    QObject::connect(app.get(), &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.Form_QueryUnload(); });

    window.Form_Load();
    window.show();
    return app->exec();
}
