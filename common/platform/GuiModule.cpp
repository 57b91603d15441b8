// The module itself: built as a shared object that only the runner loads.
#include "GuiModule.h"

#include "ApplicationStart.h"
#include "CuePlayer.h"
#include "MessageBox.h"

#include <QApplication>

namespace {

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    // Started where there is no display at all (over ssh, from a timer), or
    // with one that cannot be reached, whatever QT_QPA_PLATFORM says, the run
    // still takes place: nobody could see a box, so none is needed.
    makeApplication<QApplication>("Tidewick", platformsToTry("offscreen")).release();  // lives as long as the program
}

void playCue(const QString& path, bool wait) {
    static CuePlayer player;
    player.play(path, wait);
}

int showMessage(const QString& text, int buttons, const QString& caption, bool busyPointer) {
    ensureApplication();
    applyBusyPointer(busyPointer);
    return showMessageBox(text, buttons, caption, windowsAreUnseen());
}

void showError(const QString& text, const QString& caption) {
    ensureApplication();
    if (windowsAreUnseen()) return;
    applyBusyPointer(false);
    showErrorBox(text, caption);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const GuiModule* tidewick_gui_module_entry() {
    static const GuiModule module{&playCue, &showMessage, &showError};
    return &module;
}
