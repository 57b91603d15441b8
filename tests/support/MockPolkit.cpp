/*
 * Runs dbusmock's polkitd on the given bus and sets its answer through the mock's own control
 * interface. The constructor waits for the bus name before the first grant(), since that call
 * needs the service to be there. Later, checks() rebuilds the authorization requests from the call
 * log.
 */
#include "MockPolkit.h"

#include "PrivateSystemBus.h"
#include "TempEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QRegularExpression>

MockPolkit::MockPolkit(const QString& busAddress, bool granted) : address_(busAddress) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
    polkit_.setProcessEnvironment(env);
    polkit_.setProcessChannelMode(QProcess::ForwardedChannels);
    polkit_.start("/usr/bin/python3",
                  {"-m", "dbusmock", "--system", "--template", "polkitd", "--logfile", dir_.filePath("calls.log")});
    ready_ = waitForBusName(busAddress, "org.freedesktop.PolicyKit1", polkit_) && grant(granted);
}

MockPolkit::~MockPolkit() { endProcess(polkit_); }

bool MockPolkit::grant(bool granted) {
    const QString connection = "tidewick-test-polkit-control";
    bool done = false;
    {
        // The inner scope destroys the connection object and the message before the named
        // connection is closed below, which also lets the next grant() open a fresh one under the
        // same name.
        QDBusConnection bus = QDBusConnection::connectToBus(address_, connection);
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                           "org.freedesktop.DBus.Mock", "SetAllowed");
        // Refusing means sending an empty list of allowed actions.
        call << (granted ? QStringList{"org.tidewick.disks.run"} : QStringList{});
        done = bus.call(call).type() == QDBusMessage::ReplyMessage;
    }
    QDBusConnection::disconnectFromBus(connection);
    return done;
}

QStringList MockPolkit::checks() const {
    // dbusmock logs each call as Python prints its arguments.
    static const QRegularExpression check(
        "CheckAuthorization .*'system-bus-name'.*dbus\\.String\\('([^']*)'.*\\) "
        "\"([^\"]*)\" \\{[^}]*\\} (\\d+) ");
    QStringList found;
    for (const QString& line : QString::fromUtf8(readFile(dir_.filePath("calls.log"))).split('\n')) {
        const QRegularExpressionMatch match = check.match(line);
        if (match.hasMatch())
            found << QString("%1 %2 flags=%3").arg(match.captured(1), match.captured(2), match.captured(3));
        else if (line.contains("CheckAuthorization"))
            found << "unreadable: " + line;
    }
    return found;
}
