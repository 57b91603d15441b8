#include "Form1.h"
#include "RunnerServices.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Started where there is no display at all (over ssh, from a timer), the
    // run still takes place: nobody could see a window, so none is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(Form1::Title);
    QApplication::setApplicationVersion("1.02.0003");

    RunnerServices services;
    Form1 form(services);
    form.Form_Load();
}
