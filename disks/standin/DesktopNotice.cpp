#include "standin/DesktopNotice.h"

#include "platform/ProgramApart.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QCoreApplication>
#include <QVariantMap>

namespace standin {

namespace {

const QString Service = "org.freedesktop.Notifications";
const QString Path = "/org/freedesktop/Notifications";
const QString Interface = "org.freedesktop.Notifications";

// Started apart, and reaped should it end while this program still runs.
void startUnwatched(const ProgramApart& what) {
    disks::Child child = startApart(what);
    if (child.started()) followToEnd(child.releaseHandle(), QCoreApplication::instance(), {});
}

// The urgency hint's values of the desktop notifications protocol.
constexpr uchar UrgencyNormal = 1, UrgencyCritical = 2;

}  // namespace

QString bodyMarkupEscaped(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

DesktopNotice::DesktopNotice(const Notice& notice, const QString& programFolder)
    : notice_(notice), programFolder_(programFolder) {}

bool DesktopNotice::send() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    bus.connect(Service, Path, Interface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, "NotificationClosed", this, SLOT(closed(uint, uint)));
    auto* watcher = new QDBusServiceWatcher(Service, bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &DesktopNotice::over);

    QVariantMap hints;
    hints["urgency"] = QVariant::fromValue(uchar(notice_.critical ? UrgencyCritical : UrgencyNormal));
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, "Notify");
    // A critical notification stays until the user dismisses it; a normal one as the server decides.
    // The body may be read as markup, the summary never is: a mount point's "<b>" must stay text.
    call << QString("Tidewick") << uint(0) << QString("tidewick") << notice_.summary << bodyMarkupEscaped(notice_.body)
         << QStringList{"default", "Open Tidewick Disks"} << hints << int(notice_.critical ? 0 : -1);
    const QDBusReply<uint> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) return false;
    id_ = reply.value();
    return true;
}

void DesktopNotice::actionInvoked(uint id, const QString& action) {
    if (id != id_ || action != "default") return;
    // Started on its own: a missing window program is no error of the notification's.
    startUnwatched({programFolder_ + "/TidewickDisks", {}, {}, false});
    emit over();
}

void DesktopNotice::closed(uint id, uint) {
    if (id == id_) emit over();
}

void showNotice(const Notice& notice, const QString& programFolder) {
    // Nothing of the stand-in's streams: a caller that reads them to their end
    // (defrag.exe ... | tee log) must not wait for the notification too.
    startUnwatched({programFolder + '/' + NoticeProgramFile,
                    {notice.critical ? "critical" : "normal", notice.summary, notice.body},
                    {},
                    true});
}

}  // namespace standin
