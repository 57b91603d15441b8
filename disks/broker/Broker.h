#pragma once

#include "broker/Authority.h"
#include "broker/UnitControl.h"

#include <QString>

#include <functional>

namespace broker {

// The errors the broker answers with, besides those of systemd it passes on.
namespace Error {
inline const QString UnknownJob = "org.freedesktop.DBus.Error.InvalidArgs";
inline const QString NotAuthorized = "org.tidewick.Disks1.Error.NotAuthorized";
inline const QString NoAuthority = "org.tidewick.Disks1.Error.NoAuthority";
}  // namespace Error

// One request's end: the systemd job on success, else an error for the caller.
struct Outcome {
    QString job;
    QString errorName, errorMessage;
};

// A request of a caller: which verb, which job. The job name is checked before
// polkit is asked, and polkit is asked before systemd hears of it.
class Broker {
public:
    enum class Verb { Start, Stop };
    Broker(Authority& authority, UnitControl& units) : authority_(authority), units_(units) {}

    void handle(Verb verb, const QString& job, const QString& callerBusName, std::function<void(Outcome)> done);

private:
    Authority& authority_;
    UnitControl& units_;
};

}  // namespace broker
