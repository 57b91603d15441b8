#include "broker/PolkitAuthority.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>

namespace broker {

namespace {

// Shorter than the stand-in's own wait, so that its user hears why.
constexpr int CheckTimeoutMs = 8000;
// CheckAuthorization's flags: no AllowUserInteraction, so never a password prompt.
constexpr uint NoInteraction = 0;

QVariant busNameSubject(const QString& name) {
    QDBusArgument subject;
    subject.beginStructure();
    subject << QString("system-bus-name");
    subject.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    subject.beginMapEntry();
    subject << QString("name") << QDBusVariant(name);
    subject.endMapEntry();
    subject.endMap();
    subject.endStructure();
    return QVariant::fromValue(subject);
}

QVariant noDetails() {
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    return QVariant::fromValue(details);
}

}  // namespace

void PolkitAuthority::check(const QString& callerBusName, std::function<void(PolkitAnswer)> done) {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                       "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
    call << busNameSubject(callerBusName) << RunAction << noDetails() << NoInteraction << QString();
    call.setInteractiveAuthorizationAllowed(false);
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, CheckTimeoutMs));
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, [pending, done] {
        pending->deleteLater();
        const QDBusMessage reply = pending->reply();
        if (reply.type() != QDBusMessage::ReplyMessage)
            return done({PolkitAnswer::Unanswered, reply.errorName() + ": " + reply.errorMessage()});
        const QList<QVariant> answer = reply.arguments();
        if (answer.size() != 1 || !answer.first().canConvert<QDBusArgument>() || reply.signature() != "(bba{ss})")
            return done({PolkitAnswer::Unanswered, "polkit answered with " + reply.signature()});
        const QDBusArgument result = answer.first().value<QDBusArgument>();
        bool authorized = false, challenge = false;
        QMap<QString, QString> details;
        result.beginStructure();
        result >> authorized >> challenge >> details;
        result.endStructure();
        if (authorized) return done({PolkitAnswer::Granted, {}});
        done({challenge ? PolkitAnswer::NeedsPassword : PolkitAnswer::Refused, {}});
    });
}

}  // namespace broker
