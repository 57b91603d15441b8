#include "MockSystemd.h"

#include "TempEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

MockSystemd::MockSystemd(const QJsonObject& job, bool withSystemd) {
    // The programs under test run as another user: they must reach the bus and read the reports.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QDir().mkpath(reportDir());
    const QString config = dir_.path() + "/bus.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type><listen>unix:dir=" +
                  dir_.path().toUtf8() +
                  "</listen><auth>EXTERNAL</auth>"
                  "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                  "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
    bus_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
    if (!bus_.waitForReadyRead(10000)) return;
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    if (!withSystemd) {
        ready_ = true;
        return;
    }

    QJsonObject settings = job;
    settings["calls"] = dir_.path() + "/calls.log";
    settings["report_dir"] = reportDir();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", address_);
    systemd_.setProcessEnvironment(env);
    systemd_.setProcessChannelMode(QProcess::ForwardedChannels);
    systemd_.start("/usr/bin/python3", {TIDEWICK_SOURCE_DIR "/tests/support/mock_systemd_jobs.py",
                                        QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact))});

    QDBusConnection probe = QDBusConnection::connectToBus(address_, "tidewick-test-systemd-probe");
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000 && systemd_.state() != QProcess::NotRunning) {
        if (probe.isConnected() && probe.interface()->isServiceRegistered("org.freedesktop.systemd1")) {
            ready_ = true;
            break;
        }
        QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus("tidewick-test-systemd-probe");
}

MockSystemd::~MockSystemd() {
    for (QProcess* process : {&systemd_, &bus_}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(3000)) process->kill();
        process->waitForFinished(3000);
    }
}

QStringList MockSystemd::calls() const {
    QStringList calls = QString::fromUtf8(readFile(dir_.path() + "/calls.log")).split('\n');
    calls.removeAll(QString());
    return calls;
}
