#pragma once

#include "broker/Authority.h"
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
}  // namespace Error

// One request's end: the systemd job on success, else an error for the caller.
struct Outcome {
    QString job;
    QString errorName, errorMessage;
};

// A request of a caller: which verb, which job, and for the job of one
// filesystem its UUID. The job name and the UUID's form are checked before
// polkit is asked, and polkit is asked before systemd hears of it.
class Broker {
public:
    enum class Verb { Start, Stop };
    Broker(Authority& authority, UnitControl& units) : authority_(authority), units_(units) {}

    // No `uuid`: the job for every filesystem (Start, Stop); else the job's
    // template for that one filesystem (StartFor, StopFor).
    void handle(Verb verb, const QString& job, const std::optional<QString>& uuid, const QString& callerBusName,
                std::function<void(Outcome)> done);

private:
    Authority& authority_;
    UnitControl& units_;
};

}  // namespace broker
