/*
 * Runs a dbus-daemon from a config file written into the given folder and learns its address from
 * its standard output. That address then serves both the environment for child processes and the
 * probe that looks for a name. Shutting down goes through endProcess(), which other helpers share.
 */
#include "PrivateSystemBus.h"

#include "TempEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>

PrivateSystemBus::PrivateSystemBus(const QString& folder, const QByteArray& policy) {
    const QString config = folder + "/bus.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type><listen>unix:dir=" +
                  folder.toUtf8() + "</listen><auth>EXTERNAL</auth><policy context=\"default\">" + policy +
                  "</policy></busconfig>\n");
    // Without forking, the daemon stays this QProcess's own child, so endProcess() can reach it.
    daemon_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
    // Silence for 10 s leaves address_ empty, which callers must check.
    if (daemon_.waitForReadyRead(10000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateSystemBus::~PrivateSystemBus() { endProcess(daemon_); }

QProcessEnvironment PrivateSystemBus::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", address_);
    return env;
}

bool PrivateSystemBus::waitForName(const QString& name, const QProcess& service) const {
    return waitForBusName(address_, name, service);
}

bool waitForBusName(const QString& address, const QString& name, const QProcess& service) {
    const QString connection = "tidewick-test-probe-" + name;
    bool found = false;
    {
        // The inner block ends the probe's life before disconnectFromBus(), so no object still
        // refers to the connection when its name is released.
        QDBusConnection probe = QDBusConnection::connectToBus(address, connection);
        QElapsedTimer clock;
        clock.start();
        // A service that is still starting counts as running, so this may directly follow start().
        while (clock.elapsed() < 15000 && service.state() != QProcess::NotRunning) {
            if (probe.isConnected() && probe.interface()->isServiceRegistered(name)) {
                found = true;
                break;
            }
            QThread::msleep(50);
        }
    }
    QDBusConnection::disconnectFromBus(connection);
    return found;
}

void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(3000)) process.kill();
    // After a kill this collects the process; if it already ended, the call returns at once. The
    // whole takes about 6 s at most.
    process.waitForFinished(3000);
}
