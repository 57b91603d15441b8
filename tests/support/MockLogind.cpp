#include "MockLogind.h"

#include "TempEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>

MockLogind::MockLogind() {
    const QString config = dir_.path() + "/bus.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type><listen>unix:dir=" +
                  dir_.path().toUtf8() +
                  "</listen><auth>EXTERNAL</auth>"
                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    bus_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
    if (!bus_.waitForReadyRead(10000)) return;
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", address_);
    logind_.setProcessEnvironment(env);
    logind_.start("/usr/bin/python3", {"-m", "dbusmock", "--template", "logind", "-l", dir_.path() + "/calls.log"});

    QDBusConnection probe = QDBusConnection::connectToBus(address_, "tidewick-test-probe");
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000 && logind_.state() != QProcess::NotRunning) {
        if (probe.isConnected() && probe.interface()->isServiceRegistered("org.freedesktop.login1")) {
            ready_ = true;
            break;
        }
        QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus("tidewick-test-probe");
}

MockLogind::~MockLogind() {
    for (QProcess* process : {&logind_, &bus_}) {
        process->terminate();
        if (!process->waitForFinished(3000)) process->kill();
        process->waitForFinished(3000);
    }
}

QStringList MockLogind::rebootCalls() const {
    QStringList calls;
    for (const QString& line : QString::fromUtf8(readFile(dir_.path() + "/calls.log")).split('\n'))
        if (line.contains(" Reboot ") || line.endsWith(" Reboot")) calls << line.section(' ', 1);
    return calls;
}
