/*
 * Sends one blocking D-Bus call and turns its outcome into an empty string or a reason.
 */
#include "RestartRequest.h"

#include <QDBusConnection>
#include <QDBusMessage>

QString requestRestart() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return "the system bus cannot be reached: " + bus.lastError().message();
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                      "org.freedesktop.login1.Manager", "Reboot");
    call << false;
    // A reply that does not come in time is an ErrorMessage too, so a timeout is reported below.
    const QDBusMessage reply = bus.call(call, QDBus::Block);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
}
