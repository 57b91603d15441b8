// tidewick-broker: the D-Bus system service org.tidewick.Disks1, which starts
// and stops Tidewick's four disk jobs for the user at the machine. The bus
// starts it on the first call (through its static unit); it ends when idle.
#include "broker/Broker.h"
#include "broker/BrokerLog.h"
#include "broker/BrokerObject.h"
#include "broker/BusCallerIdentity.h"
#include "broker/IdleExit.h"
#include "broker/PolkitAuthority.h"
#include "broker/RefusalLog.h"
#include "broker/SystemdUnits.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int DefaultIdleSeconds = 30;
// Calls already on their way to the name when it was given up are still answered.
constexpr int GraceMs = 500;

int usage() {
    std::fprintf(stderr, "usage: tidewick-broker [--idle-seconds N]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    int idleSeconds = DefaultIdleSeconds;
    if (argc == 3 && std::strcmp(argv[1], "--idle-seconds") == 0) {
        try {
            std::size_t used = 0;
            idleSeconds = std::stoi(argv[2], &used);
            if (used != std::strlen(argv[2]) || idleSeconds < 1 || idleSeconds > 3600) return usage();
        } catch (const std::exception&) {
            return usage();
        }
    } else if (argc != 1) {
        return usage();
    }

    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        brokerLog("no system bus: " + bus.lastError().message());
        return 1;
    }
    broker::PolkitAuthority authority(bus);
    broker::SystemdUnits units(bus);
    broker::BusCallerIdentity identity(bus);
    broker::Broker broker(authority, units, identity);
    IdleExit idle(idleSeconds * 1000);
    RefusalLog refusals;
    BrokerObject object(broker, idle, refusals);
    if (!bus.registerObject(broker::BusPath, &object, QDBusConnection::ExportAllSlots)) {
        brokerLog(QString("cannot offer %1").arg(broker::BusPath));
        return 1;
    }
    if (!bus.registerService(broker::BusName)) {
        brokerLog(QString("cannot own %1: %2").arg(broker::BusName, bus.lastError().message()));
        return 1;
    }
    // Giving up the name first: from then on the bus starts a new broker for a
    // new call, while this one answers what it still holds.
    QObject::connect(&idle, &IdleExit::idle, &app, [&] {
        bus.unregisterService(broker::BusName);
        QTimer::singleShot(GraceMs, &idle, &IdleExit::leaveWhenDrained);
    });
    QObject::connect(&idle, &IdleExit::drained, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    return app.exec();
}
