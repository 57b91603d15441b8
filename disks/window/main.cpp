// TidewickDisks: the disk tools' results in one window, for any user.

#include "window/DisksWindow.h"
#include "window/PlatformDisksServices.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tidewick Disks");
    QApplication::setDesktopFileName("tidewick-disks");
    PlatformDisksServices services;
    DisksWindow window(services);
    window.show();
    return app.exec();
}
