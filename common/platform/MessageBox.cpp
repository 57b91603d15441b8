#include "MessageBox.h"

#include "../Services.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

bool windowsAreUnseen() { return QGuiApplication::platformName() == "offscreen"; }

int showMessageBox(const QString& text, int buttons, const QString& caption, bool answerUnseen) {
    const bool yesNo = buttons == MessageButtons::YesNoDefaultNo;
    if (answerUnseen) {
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

void applyBusyPointer(bool busy) {
    if (busy && !QGuiApplication::overrideCursor())
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    if (!busy)
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}
