#include "MessageBox.h"

#include "../Services.h"
#include "UnseenMessage.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>


bool windowsAreUnseen() { return QGuiApplication::platformName() == "offscreen"; }

int showMessageBox(const QString& text, int buttons, const QString& caption, bool answerUnseen) {
    if (answerUnseen) return answerUnseenMessage(text, buttons, caption);
    QMessageBox box(QMessageBox::NoIcon, caption, text);
    if (buttons == MessageButtons::YesNoDefaultNo) {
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

void applyBusyPointer(bool busy) {
    if (busy && !QGuiApplication::overrideCursor())
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    if (!busy)
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}
