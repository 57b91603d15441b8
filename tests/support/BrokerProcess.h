#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The build's tidewick-broker on a private system bus, started by the test
// rather than by the bus, with its journal lines kept.
class BrokerProcess {
public:
    BrokerProcess(const QString& busAddress, const QStringList& arguments = {});
    ~BrokerProcess();

    bool ready() const { return ready_; }
    QProcess& process() { return broker_; }
    // What it wrote to stderr so far.
    QString log();

private:
    QTemporaryDir dir_;
    QProcess broker_;
    bool ready_ = false;
};
