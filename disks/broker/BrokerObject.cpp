#include "broker/BrokerObject.h"

#include "broker/BrokerJobs.h"
#include "broker/BrokerLog.h"
#include "broker/IdleExit.h"
#include "broker/RefusalLog.h"

#include <QDBusConnection>
#include <QDBusMessage>

QDBusObjectPath BrokerObject::Start(const QString& job) {
    handle(broker::Broker::Verb::Start, job, std::nullopt);
    return {};
}

QDBusObjectPath BrokerObject::Stop(const QString& job) {
    handle(broker::Broker::Verb::Stop, job, std::nullopt);
    return {};
}

QDBusObjectPath BrokerObject::StartFor(const QString& job, const QString& uuid) {
    handle(broker::Broker::Verb::Start, job, uuid);
    return {};
}

QDBusObjectPath BrokerObject::StopFor(const QString& job, const QString& uuid) {
    handle(broker::Broker::Verb::Stop, job, uuid);
    return {};
}

void BrokerObject::handle(broker::Broker::Verb verb, const QString& job, const std::optional<QString>& uuid) {
    setDelayedReply(true);
    const QDBusMessage request = message();
    QDBusConnection bus = connection();
    idle_.begin();
    const bool start = verb == broker::Broker::Verb::Start;
    const char* verbName = uuid ? (start ? "StartFor" : "StopFor") : (start ? "Start" : "Stop");
    broker_.handle(verb, job, uuid, request.service(),
                   [this, request, bus, verbName, job, uuid](const broker::Reply& reply) mutable {
                       // The journal keeps who asked for what and how it ended; the job name
                       // and the UUID only when they are well formed (else they are the caller's text).
                       const bool unknown = !broker::unitForJob(job);
                       QString what = unknown ? QString("an unknown job") : job;
                       if (!unknown && uuid) what += ", " + broker::filesystemUuid(*uuid).value_or("a malformed UUID");
                       const QString caller = reply.callerUid
                                                  ? QString("%1 (uid %2)").arg(request.service()).arg(*reply.callerUid)
                                                  : request.service();
                       if (reply.errorName.isEmpty()) {
                           brokerLog(QString("%1(%2) for %3: %4").arg(verbName, what, caller, reply.systemdJob));
                           bus.send(request.createReply(QVariant::fromValue(QDBusObjectPath(reply.systemdJob))));
                       } else {
                           // Refusals are counted by the uid: a user's many connections are one
                           // caller of the journal's. A caller the bus could not name has gone,
                           // and all such are one, so that fresh connections that leave at once
                           // cannot take the lines of the users who stay.
                           refusals_.refused(reply.callerUid ? QString("uid %1").arg(*reply.callerUid)
                                                             : QString("callers that had gone"),
                                             QString("%1(%2) for %3: %4 (%5)")
                                                 .arg(verbName, what, caller, reply.errorName,
                                                      unknown ? QString("refused") : reply.errorMessage));
                           bus.send(request.createErrorReply(reply.errorName, reply.errorMessage));
                       }
                       idle_.end();
                   });
}
