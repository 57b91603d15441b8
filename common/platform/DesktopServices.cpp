/*
 * Completes the core services by forwarding to the cue lookup and player, the message box
 * functions and the program starter. One flag, first set from Qt's platform name, decides whether
 * boxes are shown.
 */
#include "DesktopServices.h"

#include "MessageBox.h"
#include "ProgramStart.h"

#include <QApplication>

DesktopServices::DesktopServices(QString programName, QString title)
    : CoreServices(std::move(programName), std::move(title)), answerUnseenMessages_(windowsAreUnseen()) {}

void DesktopServices::reportStoreFailure(const QString& text) {
    if (answerUnseenMessages_) return;  // already on standard error
    // Otherwise the wait cursor would stay over the box.
    applyBusyPointer(false);
    showErrorBox(text, title());
}

void DesktopServices::Play_Cue(const QString& fileName, bool wait) {
    // A cue that is not found gives an empty path, for which play() only stops the one still
    // sounding.
    cues_.play(findCue(fileName, Program_Folder()), wait);
}

void DesktopServices::Set_Pointer(Pointer shape) { applyBusyPointer(shape == Pointer::Busy); }

int DesktopServices::Show_Message(const QString& text, int buttons, const QString& title) {
    return showMessageBox(text, buttons, title.isEmpty() ? this->title() : title, answerUnseenMessages_);
}

qint64 DesktopServices::Start_Program(const QString& commandLine, int, std::function<void()> failedSoon) {
    return startProgram(commandLine, std::move(failedSoon));
}

void DesktopServices::Beep() { QApplication::beep(); }
