#pragma once

#include "../Services.h"
#include "CuePlayer.h"
#include "InstanceLock.h"

#include <memory>

class SettingsStore;

// The real services of both programs on a Linux desktop.
class DesktopServices : public Services {
public:
    // `programName` names the instance lock; `title` is the program's title,
    // the caption of every message box that names none of its own.
    DesktopServices(QString programName, QString title);
    ~DesktopServices() override;

    QString Settings_Get(const QString& app, const QString& section, const QString& key,
                         const QString& defaultValue) override;
    void Settings_Save(const QString& app, const QString& section, const QString& key,
                       const QString& value) override;
    void Play_Cue(const QString& fileName, bool wait) override;
    void Set_Pointer(Pointer shape) override;
    int Show_Message(const QString& text, int buttons, const QString& title = QString()) override;
    bool Prior_Instance_Running() override;
    // The configurator starts no tools; the runner's services provide this.
    int ExecCmd(const QString& commandLine) override;
    void Pause_Seconds(float seconds) override;
    void Request_Restart() override;
    qint64 Start_Program(const QString& commandLine, int windowStyle) override;
    QString Program_Folder() override;
    void Beep() override;

    // Where nobody could see a message box (Qt's offscreen platform), a box
    // takes its default button at once and its text goes to standard error.
    void setAnswerUnseenMessages(bool answer) { answerUnseenMessages_ = answer; }

protected:
    void endProgram() override;
    CuePlayer& cuePlayer() { return cues_; }

private:
    SettingsStore& store();
    [[noreturn]] void failOnStore(const char* what);

    QString title_;
    InstanceLock lock_;
    CuePlayer cues_;
    std::unique_ptr<SettingsStore> store_;
    bool busy_ = false;
    bool answerUnseenMessages_ = false;
};
