#include "broker/BusCallerIdentity.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace broker {

namespace {
// The bus answers this itself, at once.
constexpr int CallTimeoutMs = 5000;
}  // namespace

void BusCallerIdentity::uidOf(const QString& busName, std::function<void(std::optional<uint>, QString)> done) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetConnectionUnixUser");
    call << busName;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, CallTimeoutMs));
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, [pending, done] {
        pending->deleteLater();
        const QDBusMessage reply = pending->reply();
        if (reply.type() != QDBusMessage::ReplyMessage)
            return done(std::nullopt, reply.errorName() + ": " + reply.errorMessage());
        if (reply.signature() != "u") return done(std::nullopt, "the bus answered with " + reply.signature());
        done(reply.arguments().first().toUInt(), {});
    });
}

}  // namespace broker
