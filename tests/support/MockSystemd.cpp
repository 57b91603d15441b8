/*
 * Brings up a private bus in a temporary folder and, if asked, starts a Python mock on it. Each
 * failed step in the constructor returns early and leaves ready_ false. The mock is told where to
 * log, and calls() reads that log back.
 */
#include "MockSystemd.h"

#include "TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

MockSystemd::MockSystemd(const QJsonObject& job, bool withSystemd) {
    if (!dir_.ready()) return;
    QDir().mkpath(reportDir());
    bus_ = std::make_unique<PrivateSystemBus>(dir_.path(), "<allow user=\"*\"/><allow send_destination=\"*\"/>"
                                                           "<allow receive_sender=\"*\"/><allow own=\"*\"/>");
    address_ = bus_->address();
    if (address_.isEmpty()) return;
    if (!withSystemd) {
        ready_ = true;
        return;
    }

    QJsonObject settings = job;
    settings["calls"] = dir_.path() + "/calls.log";
    settings["report_dir"] = reportDir();
    systemd_.setProcessEnvironment(bus_->environment());
    systemd_.setProcessChannelMode(QProcess::ForwardedChannels);
    systemd_.start("/usr/bin/python3", {TIDEWICK_SOURCE_DIR "/tests/support/mock_systemd_jobs.py",
                                        QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact))});

    ready_ = bus_->waitForName("org.freedesktop.systemd1", systemd_);
}

// The mock is ended while its bus still runs; bus_ and then dir_ are destroyed after this body.
MockSystemd::~MockSystemd() { endProcess(systemd_); }

QStringList MockSystemd::calls() const {
    QStringList calls = QString::fromUtf8(readFile(dir_.path() + "/calls.log")).split('\n');
    // A log ending in a newline splits into its lines plus one empty string, and a missing log
    // into just that empty string.
    calls.removeAll(QString());
    return calls;
}
