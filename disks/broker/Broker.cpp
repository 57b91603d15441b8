#include "broker/Broker.h"

#include "broker/BrokerJobs.h"

namespace broker {

namespace {

Reply busy(uint uid) {
    return {{},
            Error::Busy,
            QString("busy: this caller already has %1 requests in hand; try again when they are answered")
                .arg(kRequestsPerCaller),
            uid};
}

}  // namespace

void Broker::handle(Verb verb, const QString& job, const std::optional<QString>& uuid, const QString& callerBusName,
                    std::function<void(Reply)> done) {
    // Every request hears its caller's uid first, even one refused at once, so
    // that the journal counts its refusal by the user who sent it.
    names_.take(callerBusName, [this, verb, job, uuid, callerBusName, done](Slot byName, std::optional<uint> uid,
                                                                            const QString& why) {
        if (!unitForJob(job)) {
            return done({{},
                         Error::UnknownJob,
                         QString("unknown job \"%1\": the jobs are %2").arg(job.left(64), jobNames().join(", ")),
                         uid});
        }
        const std::optional<QString> unit = uuid ? unitForJob(job, *uuid) : unitForJob(job);
        if (!unit) {
            return done({{},
                         Error::BadUuid,
                         "not a filesystem UUID: 36 hex digits and dashes, or vfat's ABCD-1234, as blkid gives them",
                         uid});
        }
        if (!uid) return done({{}, Error::NoAuthority, "the bus could not say who is calling (" + why + ")", {}});
        if (!byName) return done(busy(*uid));
        Slot byUid = limits_.takeForUid(*uid);
        if (!byUid) return done(busy(*uid));
        // The places are held until the request's end, polkit's and systemd's answers both.
        askPolkit(verb, *unit, callerBusName, *uid, [done, byName, byUid](const Reply& reply) { done(reply); });
    });
}

void Broker::askPolkit(Verb verb, const QString& unit, const QString& callerBusName, uint uid,
                       std::function<void(Reply)> done) {
    authority_.check(callerBusName, [this, verb, unit, uid, done](const PolkitAnswer& polkit) {
        switch (polkit.kind) {
        case PolkitAnswer::Granted: break;
        case PolkitAnswer::Refused:
            return done({{}, Error::NotAuthorized, "this session is not local and active", uid});
        case PolkitAnswer::NeedsPassword:
            return done({{},
                         Error::NotAuthorized,
                         "this system wants a password for Tidewick's disk jobs, and none is ever asked for",
                         uid});
        case PolkitAnswer::Unanswered:
            return done({{}, Error::NoAuthority, "polkit could not be asked (" + polkit.detail + ")", uid});
        }
        auto answered = [done, uid](const UnitAnswer& answer) {
            done({answer.systemdJob, answer.errorName, answer.errorMessage, uid});
        };
        if (verb == Verb::Start)
            units_.start(unit, answered);
        else
            units_.stop(unit, answered);
    });
}

}  // namespace broker
