#pragma once

#include "../Services.h"
#include "InstanceLock.h"

#include <memory>

class SettingsStore;

// The services that need no display and no sound device: the store, the
// instance lock, the paced wait, the restart request, the program's folder
// and its end. A store that cannot be used is reported through
// reportStoreFailure(), then the program ends with exit code 1.
// Left to RunnerServices (runner/) and DesktopServices (the configurator's):
// Play_Cue, Set_Pointer, Show_Message and Beep, which need the desktop;
// ExecCmd, which only the runner has (here it starts nothing and gives -1);
// Start_Program, which only the configurator has (here it starts nothing and
// gives 0).
class CoreServices : public Services {
public:
    // `programName` names the instance lock; `title` is the program's title.
    CoreServices(QString programName, QString title);
    ~CoreServices() override;

    QString Settings_Get(const QString& app, const QString& section, const QString& key,
                         const QString& defaultValue) override;
    void Settings_Save(const QString& app, const QString& section, const QString& key,
                       const QString& value) override;
    bool Prior_Instance_Running() override;
    int ExecCmd(const QString& commandLine) override;
    void Pause_Seconds(float seconds) override;
    void Error_Line(const QString& text) override;
    void Request_Restart() override;
    qint64 Start_Program(const QString& commandLine, int windowStyle, std::function<void()> failedSoon) override;
    QString Program_Folder() override;

protected:
    void endProgram() override;
    // Tells the user that the store cannot be used; the text names the file.
    virtual void reportStoreFailure(const QString& text) = 0;
    const QString& title() const { return title_; }

private:
    SettingsStore& store();
    [[noreturn]] void failOnStore(const char* what);

    QString title_;
    InstanceLock lock_;
    std::unique_ptr<SettingsStore> store_;
};
