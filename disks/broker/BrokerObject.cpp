#include "broker/BrokerObject.h"

#include "broker/BrokerJobs.h"
#include "broker/IdleExit.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>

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
                   [this, request, bus, verbName, job, uuid](const broker::Outcome& outcome) mutable {
                       // The journal keeps who asked for what and how it ended; the job name
                       // and the UUID only when they are well formed (else they are the caller's text).
                       const bool unknown = !broker::unitForJob(job);
                       QString what = unknown ? QString("an unknown job") : job;
                       if (!unknown && uuid)
                           what += ", " + (broker::isUuidArgument(*uuid) ? *uuid : QString("a malformed UUID"));
                       if (outcome.errorName.isEmpty()) {
                           std::fprintf(stderr, "%s(%s) for %s: %s\n", verbName, qPrintable(what),
                                        qPrintable(request.service()), qPrintable(outcome.job));
                           bus.send(request.createReply(QVariant::fromValue(QDBusObjectPath(outcome.job))));
                       } else {
                           std::fprintf(stderr, "%s(%s) for %s: %s (%s)\n", verbName, qPrintable(what),
                                        qPrintable(request.service()), qPrintable(outcome.errorName),
                                        unknown ? "refused" : qPrintable(outcome.errorMessage));
                           bus.send(request.createErrorReply(outcome.errorName, outcome.errorMessage));
                       }
                       std::fflush(stderr);
                       idle_.end();
                   });
}
