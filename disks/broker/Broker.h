#pragma once

#include "broker/Authority.h"
#include "broker/CallerIdentity.h"
#include "broker/CallerLimits.h"
#include "broker/UnitControl.h"

#include <QString>

#include <functional>
#include <optional>

namespace broker {

// The errors the broker answers with, besides those of systemd it passes on.
namespace Error {
inline const QString UnknownJob = "org.freedesktop.DBus.Error.InvalidArgs";
// A StartFor or StopFor whose UUID is not in a filesystem UUID's form.
inline const QString BadUuid = "org.freedesktop.DBus.Error.InvalidArgs";
inline const QString NotAuthorized = "org.tidewick.Disks1.Error.NotAuthorized";
inline const QString NoAuthority = "org.tidewick.Disks1.Error.NoAuthority";
inline const QString Busy = "org.tidewick.Disks1.Error.Busy";
}  // namespace Error

// One request's end: the systemd job on success, else an error for the caller.
struct Outcome {
    QString job;
    QString errorName, errorMessage;
    std::optional<uint> callerUid;  // as the bus said, when it was asked
};

// A request of a caller: which verb, which job, and for the job of one
// filesystem its UUID. The job name and the UUID's form are checked first;
// then the caller's places in hand (CallerLimits), by its bus name and then
// by its uid, and a caller with none free is answered Busy at once; then
// polkit is asked, and only then does systemd hear of it. Every method of the
// broker's object passes through handle().
class Broker {
public:
    enum class Verb { Start, Stop };
    Broker(Authority& authority, UnitControl& units, CallerIdentity& identity)
        : authority_(authority), units_(units), identity_(identity) {}

    // No `uuid`: the job for every filesystem (Start, Stop); else the job's
    // template for that one filesystem (StartFor, StopFor).
    void handle(Verb verb, const QString& job, const std::optional<QString>& uuid, const QString& callerBusName,
                std::function<void(Outcome)> done);

private:
    void askPolkit(Verb verb, const QString& unit, const QString& callerBusName, uint uid,
                   std::function<void(Outcome)> done);

    Authority& authority_;
    UnitControl& units_;
    CallerIdentity& identity_;
    CallerLimits limits_;
};

}  // namespace broker
