#pragma once

#include "CoreServices.h"
#include "CueLookup.h"
#include "CuePlayer.h"

// The real services of a windowed program on a Linux desktop: the core
// services, with sound cues, the pointer, message boxes, the beep and the
// platform's text viewer. Needs a QApplication.
class DesktopServices : public CoreServices {
public:
    DesktopServices(QString programName, QString title);

    void Play_Cue(const QString& fileName, bool wait) override;
    void Set_Pointer(Pointer shape) override;
    int Show_Message(const QString& text, int buttons, const QString& title = QString()) override;
    qint64 Start_Program(const QString& commandLine, int windowStyle, std::function<void()> failedSoon) override;
    void Beep() override;

    // Where nobody could see a message box (Qt's offscreen platform), a box
    // gives no answer (0) at once and its text goes to standard error.
    void setAnswerUnseenMessages(bool answer) { answerUnseenMessages_ = answer; }

protected:
    void reportStoreFailure(const QString& text) override;

private:
    CuePlayer cues_;
    bool answerUnseenMessages_ = false;
};
