#include "restart.h"

#include "platform/DesktopServices.h"
#include "platform/TerminationSignal.h"

#include <QApplication>
#include <QSessionManager>

#include <cstdio>

int main(int argc, char** argv) {
    const bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!platformChosen) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            std::fprintf(stderr,
                         "TidewickConfig needs a graphical display, and none is set (DISPLAY, WAYLAND_DISPLAY).\n");
            return 1;
        }
        // A display that cannot be reached falls through to the minimal
        // platform, and is told below, instead of aborting in the toolkit.
        qputenv("QT_QPA_PLATFORM",
                qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb;minimal" : "wayland;xcb;minimal");
    }

    QApplication app(argc, argv);
    if (!platformChosen && QGuiApplication::platformName() == "minimal") {
        std::fprintf(stderr, "TidewickConfig needs a graphical display, and %s cannot be reached.\n",
                     qPrintable(qEnvironmentVariable("WAYLAND_DISPLAY", qEnvironmentVariable("DISPLAY"))));
        return 1;
    }
    QApplication::setApplicationName(restart::Title);
    QApplication::setApplicationVersion("1.00.0043");

    // The session ending reaches the window as any other close request does,
    // also while the window is still loading.
    TerminationSignal termination;
    DesktopServices services("TidewickConfig", restart::Title);
    restart window(services);
    QObject::connect(&termination, &TerminationSignal::requested, &window, [&window] { window.close(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.Form_QueryUnload(); });

    window.Form_Load();
    window.show();
    return app.exec();
}
