#include "DesktopServices.h"

#include "../Module3.h"
#include "../SettingsStore.h"
#include "ProgramStart.h"
#include "RestartRequest.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

DesktopServices::DesktopServices(QString programName, QString title)
    : title_(std::move(title)), lock_(std::move(programName)) {
    answerUnseenMessages_ = QGuiApplication::platformName() == "offscreen";
}

DesktopServices::~DesktopServices() = default;

SettingsStore& DesktopServices::store() {
    // Opened at the first use, so that a start refused by the instance lock
    // never touches the store.
    if (!store_) {
        try {
            store_ = std::make_unique<SettingsStore>(SettingsStore::defaultPath());
        } catch (const StoreError& error) {
            failOnStore(error.what());
        }
    }
    return *store_;
}

void DesktopServices::failOnStore(const char* what) {
    const QString text = QString::fromUtf8(what);
    std::fprintf(stderr, "%s: %s\n", qPrintable(title_), qPrintable(text));
    if (!answerUnseenMessages_) {
        QGuiApplication::restoreOverrideCursor();
        QMessageBox::critical(nullptr, title_, text);
    }
    std::fflush(nullptr);
    std::_Exit(1);
}

QString DesktopServices::Settings_Get(const QString& app, const QString& section, const QString& key,
                                      const QString& defaultValue) {
    SettingsStore& settings = store();
    try {
        return settings.Settings_Get(app, section, key, defaultValue);
    } catch (const StoreError& error) {
        failOnStore(error.what());
    }
}

void DesktopServices::Settings_Save(const QString& app, const QString& section, const QString& key,
                                    const QString& value) {
    SettingsStore& settings = store();
    try {
        settings.Settings_Save(app, section, key, value);
    } catch (const StoreError& error) {
        failOnStore(error.what());
    }
}

void DesktopServices::Play_Cue(const QString& fileName, bool wait) {
    cues_.play(findCue(fileName, Program_Folder()), wait);
}

void DesktopServices::Set_Pointer(Pointer shape) {
    // A state, not a stack: busy twice and normal once gives the normal pointer.
    const bool busy = shape == Pointer::Busy;
    if (busy == busy_) return;
    busy_ = busy;
    if (busy)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}

int DesktopServices::Show_Message(const QString& text, int buttons, const QString& title) {
    const QString caption = title.isEmpty() ? title_ : title;
    const bool yesNo = buttons == MessageButtons::YesNoDefaultNo;
    if (answerUnseenMessages_) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return yesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text);
    if (yesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    default: return MessageAnswer::Ok;
    }
}

bool DesktopServices::Prior_Instance_Running() { return lock_.heldElsewhere(); }

void DesktopServices::endProgram() {
    // Ends at once: no close or unload handling of any window runs. Every
    // store write is already committed.
    std::fflush(nullptr);
    std::_Exit(0);
}

int DesktopServices::ExecCmd(const QString&) { return -1; }

void DesktopServices::Pause_Seconds(float seconds) {
    Module3::Pause_Seconds(seconds, Module3::Timer, [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

void DesktopServices::Request_Restart() { requestRestart(); }

qint64 DesktopServices::Start_Program(const QString& commandLine, int) { return startProgram(commandLine); }

QString DesktopServices::Program_Folder() { return QCoreApplication::applicationDirPath(); }

void DesktopServices::Beep() { QApplication::beep(); }
