#pragma once

#include "platform/CoreServices.h"

struct GuiModule;

// The runner's real services. Sound and message boxes come from the desktop
// module, loaded at the first cue or box, so that a silent run never loads
// the windowing toolkit. A run started at login is otherwise invisible, so
// each step is also reported on standard error, one line each.
class RunnerServices : public CoreServices {
public:
    RunnerServices();

    void Settings_Save(const QString& app, const QString& section, const QString& key,
                       const QString& value) override;
    void Play_Cue(const QString& fileName, bool wait) override;
    // The runner has no window of its own: the pointer is held and shown over
    // its message boxes.
    void Set_Pointer(Pointer shape) override;
    int Show_Message(const QString& text, int buttons, const QString& title = QString()) override;
    int ExecCmd(const QString& commandLine) override;
    void Request_Restart() override;
    void Beep() override;

protected:
    void reportStoreFailure(const QString& text) override;

private:
    const GuiModule* guiModule();
    bool busy_ = false;
    bool cuePlayed_ = false;
};
