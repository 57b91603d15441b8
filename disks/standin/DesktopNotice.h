#pragma once

#include "standin/JobFindings.h"

#include <QObject>
#include <QString>

namespace standin {

// One desktop notification over org.freedesktop.Notifications, and what the
// user does with it: its default action opens the TidewickDisks window. It
// lives in a small program of its own, started detached by the stand-in, so
// that the runner never waits for a notification the user has not yet seen.
class DesktopNotice : public QObject {
    Q_OBJECT
public:
    // `programFolder` holds TidewickDisks.
    DesktopNotice(const Notice& notice, const QString& programFolder);

    // Sends it; false when no notification server answered (nothing else is shown then).
    bool send();

signals:
    // The user dismissed it, chose its action, or the server went away.
    void over();

private slots:
    void actionInvoked(uint id, const QString& action);
    void closed(uint id, uint reason);

private:
    Notice notice_;
    QString programFolder_;
    uint id_ = 0;
};

// `text` with "&", "<" and ">" as the entities the notification body's markup
// reads, so that none of it is taken as markup.
QString bodyMarkupEscaped(const QString& text);

// The stand-in's side: starts the notification's program from `programFolder`, detached.
void showNotice(const Notice& notice, const QString& programFolder);

// The program's file, in the program folder.
constexpr const char* NoticeProgramFile = "tidewick-notify";

}  // namespace standin
