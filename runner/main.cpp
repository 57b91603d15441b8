#include "Form1.h"
#include "RunnerServices.h"

int main() {
    // Started where there is no display at all (over ssh, from a timer), or
    // with one that cannot be reached, the run still takes place: nobody
    // could see a window, so none is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        else
            qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb;offscreen"
                                                                                      : "wayland;xcb;offscreen");
    }

    // No application object here: the desktop module makes one when a
    // message box is due.
    RunnerServices services;
    Form1 form(services);
    form.Form_Load();
}
