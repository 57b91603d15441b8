/*
 * Queues start and stop jobs with systemd over D-Bus without waiting for them. Both public calls
 * differ only in the manager method they name; the shared path sends the message, and the callback
 * runs later from the event loop with either a job path or an error name and its text.
 */
#include "broker/SystemdUnits.h"

#include "broker/Broker.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>

namespace broker {

namespace {
// Queuing a job is quick; a slow answer is systemd under load at login.
constexpr int CallTimeoutMs = 8000;
}  // namespace

void SystemdUnits::start(const QString& unit, std::function<void(UnitAnswer)> done) {
    call("StartUnit", unit, std::move(done));
}

void SystemdUnits::stop(const QString& unit, std::function<void(UnitAnswer)> done) {
    call("StopUnit", unit, std::move(done));
}

void SystemdUnits::call(const QString& method, const QString& unit, std::function<void(UnitAnswer)> done) {
    QDBusMessage message = QDBusMessage::createMethodCall("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                                          "org.freedesktop.systemd1.Manager", method);
    message << unit << QString("replace");
    message.setInteractiveAuthorizationAllowed(false);
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(message, CallTimeoutMs));
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, [pending, done] {
        // The watcher has no parent, so it is deleted here, but only later: it is still emitting
        // its signal, and its reply is read below.
        pending->deleteLater();
        const QDBusMessage reply = pending->reply();
        if (reply.type() != QDBusMessage::ReplyMessage) return done({{}, reply.errorName(), reply.errorMessage()});
        const QList<QVariant> answer = reply.arguments();
        const QString systemdJob = answer.isEmpty() ? QString() : answer.first().value<QDBusObjectPath>().path();
        // An answer with no argument, or with one that is not an object path, ends up empty here.
        // It becomes an error, so that an empty job path goes with errors only.
        if (systemdJob.isEmpty()) return done({{}, Error::Failed, "systemd gave no job"});
        done({systemdJob, {}, {}});
    });
}

}  // namespace broker
