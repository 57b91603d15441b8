#include "MessageBox.h"

#include "../Services.h"
#include "UnseenMessage.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

// Qt's platforms that draw nothing anybody could see.
bool windowsAreUnseen() {
    const QString platform = QGuiApplication::platformName();
    return platform == "offscreen" || platform == "minimal";
}

int showMessageBox(const QString& text, int buttons, const QString& caption, bool answerUnseen) {
    if (answerUnseen) return answerUnseenMessage(text, caption);
    QMessageBox box(QMessageBox::NoIcon, caption, text);
    box.setTextFormat(Qt::PlainText);
    if (buttons == MessageButtons::YesNoDefaultNo) {
        // Yes first, No second, on every desktop: standard Yes and No buttons would follow the desktop's button
        // order, which puts No first on some. Buttons of one role keep the order in which they were added, and
        // no desktop's layout turns the action role around.
        QPushButton* yes = box.addButton("&Yes", QMessageBox::ActionRole);
        QPushButton* no = box.addButton("&No", QMessageBox::ActionRole);
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MessageAnswer::Ok;
}

void showErrorBox(const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void applyBusyPointer(bool busy) {
    if (busy && !QGuiApplication::overrideCursor()) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    if (!busy)
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}
