#pragma once

#include <QString>

// The runner's sound and message boxes, in a module of their own: loading the
// windowing toolkit and the sound library costs more than a whole silent run,
// so the runner loads them only when a cue or a box calls for them.
struct GuiModule {
    // Plays a WAV file (a full path; "" plays nothing).
    void (*playCue)(const QString& path, bool wait);
    // A message box of buttons 0 or 260, with the pointer busy or normal.
    int (*showMessage)(const QString& text, int buttons, const QString& caption, bool busyPointer);
    // Shows an error where it can be seen; says nothing elsewhere.
    void (*showError)(const QString& text, const QString& caption);
};

// The module's file, in the program folder.
constexpr const char* GuiModuleFile = "tidewick-desktop.so";
// The function the module exports.
constexpr const char* GuiModuleEntry = "tidewick_gui_module_entry";

// Loads the module from `folder`, once. Gives nullptr, with the reason in
// `error`, when it cannot be loaded.
const GuiModule* loadGuiModule(const QString& folder, QString& error);
