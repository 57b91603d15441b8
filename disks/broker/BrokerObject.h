#pragma once

#include "broker/Broker.h"

#include "DiskJobs.h"

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>

#include <optional>

class IdleExit;
class RefusalLog;

// The broker's object on the bus (disk_jobs::kBusPath). Each call is answered later,
// once polkit and then systemd have answered: the reply is systemd's job.
// Every request goes through handle(), and so through the broker's limits
// per caller; a request started is one journal line, refusals are summed by uid.
class BrokerObject : public QObject, protected QDBusContext {
    Q_OBJECT
    // moc takes a literal only: DiskJobs.h gives the interface, by which the
    // tests and the stand-ins call it (disk_jobs::kBusInterface), as one too.
    Q_CLASSINFO("D-Bus Interface", TIDEWICK_BUS_INTERFACE)
public:
    BrokerObject(broker::Broker& broker, IdleExit& idle, RefusalLog& refusals, QObject* parent = nullptr)
        : QObject(parent), broker_(broker), idle_(idle), refusals_(refusals) {}

public slots:
    QDBusObjectPath Start(const QString& job);
    QDBusObjectPath Stop(const QString& job);
    // The same job for one filesystem, by its UUID: the unit tidewick-JOB@UUID.service.
    QDBusObjectPath StartFor(const QString& job, const QString& uuid);
    QDBusObjectPath StopFor(const QString& job, const QString& uuid);

private:
    void handle(broker::Broker::Verb verb, const QString& job, const std::optional<QString>& uuid);
    broker::Broker& broker_;
    IdleExit& idle_;
    RefusalLog& refusals_;
};
