/*
 * Starts the built broker with the given bus address in its environment, then waits for its bus
 * name and keeps the outcome in ready_. Its stderr goes to a temporary file that log() rereads on
 * each call.
 */
#include "BrokerProcess.h"

#include "PrivateSystemBus.h"
#include "TempEnvironment.h"

BrokerProcess::BrokerProcess(const QString& busAddress, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
    broker_.setProcessEnvironment(env);
    broker_.setStandardErrorFile(dir_.filePath("broker.log"));
    broker_.start(TIDEWICK_BIN_DIR "/tidewick-broker", arguments);
    ready_ = waitForBusName(busAddress, "org.tidewick.Disks1", broker_);
}

BrokerProcess::~BrokerProcess() { endProcess(broker_); }

QString BrokerProcess::log() { return QString::fromUtf8(readFile(dir_.filePath("broker.log"))); }
