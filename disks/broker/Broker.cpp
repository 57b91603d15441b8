#include "broker/Broker.h"

#include "broker/BrokerJobs.h"

namespace broker {

void Broker::handle(Verb verb, const QString& job, const std::optional<QString>& uuid, const QString& callerBusName,
                    std::function<void(Outcome)> done) {
    if (!unitForJob(job)) {
        return done({{},
                     Error::UnknownJob,
                     QString("unknown job \"%1\": the jobs are %2").arg(job.left(64), jobNames().join(", "))});
    }
    if (uuid && !isUuidArgument(*uuid)) {
        return done({{},
                     Error::BadUuid,
                     "not a filesystem UUID: 36 hex digits and dashes, or vfat's ABCD-1234, as blkid gives them"});
    }
    const std::optional<QString> unit = uuid ? unitForJob(job, *uuid) : unitForJob(job);
    authority_.check(callerBusName, [this, verb, unit = *unit, done](const Verdict& verdict) {
        switch (verdict.kind) {
        case Verdict::Granted: break;
        case Verdict::Refused: return done({{}, Error::NotAuthorized, "this session is not local and active"});
        case Verdict::NeedsPassword:
            return done({{},
                         Error::NotAuthorized,
                         "this system wants a password for Tidewick's disk jobs, and none is ever asked for"});
        case Verdict::Unanswered:
            return done({{}, Error::NoAuthority, "polkit could not be asked (" + verdict.detail + ")"});
        }
        auto answered = [done](const UnitAnswer& answer) { done({answer.job, answer.errorName, answer.errorMessage}); };
        if (verb == Verb::Start)
            units_.start(unit, answered);
        else
            units_.stop(unit, answered);
    });
}

}  // namespace broker
