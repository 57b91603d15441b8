#include "broker/BrokerObject.h"

#include "broker/IdleExit.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>

QDBusObjectPath BrokerObject::Start(const QString& job) {
    handle(broker::Broker::Verb::Start, job);
    return {};
}

QDBusObjectPath BrokerObject::Stop(const QString& job) {
    handle(broker::Broker::Verb::Stop, job);
    return {};
}

void BrokerObject::handle(broker::Broker::Verb verb, const QString& job) {
    setDelayedReply(true);
    const QDBusMessage request = message();
    QDBusConnection bus = connection();
    idle_.begin();
    const char* verbName = verb == broker::Broker::Verb::Start ? "Start" : "Stop";
    broker_.handle(verb, job, request.service(),
                   [this, request, bus, verbName, job](const broker::Outcome& outcome) mutable {
                       // The journal keeps who asked for what and how it ended; the job name
                       // only when it is one of ours (an unknown one is the caller's text).
                       const bool unknown = outcome.errorName == broker::Error::UnknownJob;
                       const QString what = unknown ? QString("an unknown job") : job;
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
