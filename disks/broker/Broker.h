#pragma once

#include "broker/Authority.h"
#include "broker/CallerIdentity.h"
#include "broker/CallerLimits.h"
#include "broker/CallerNames.h"
#include "broker/UnitControl.h"

#include "DiskJobs.h"

#include <QString>

#include <functional>
#include <optional>
#include <string_view>

namespace broker {

// A name of the disk jobs' header as Qt's text.
inline QString busText(std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); }

// The broker's name on the system bus and its object.
inline const QString BusName = busText(disk_jobs::kBusName);
inline const QString BusPath = busText(disk_jobs::kBusPath);

// The errors the broker answers with, besides those of systemd it passes on;
// the stand-ins read them by the same names.
namespace Error {
inline const QString UnknownJob = busText(disk_jobs::error::kInvalidArgs);
// A StartFor or StopFor whose UUID is not in a filesystem UUID's form.
inline const QString BadUuid = busText(disk_jobs::error::kInvalidArgs);
inline const QString NotAuthorized = busText(disk_jobs::error::kNotAuthorized);
inline const QString NoAuthority = busText(disk_jobs::error::kNoAuthority);
inline const QString Busy = busText(disk_jobs::error::kBusy);
// systemd answered a start or stop without a job.
inline const QString Failed = busText(disk_jobs::error::kFailed);
}  // namespace Error

// One request's end: the systemd job on success, else an error for the caller.
struct Reply {
    QString systemdJob;  // the systemd job's object path on success
    QString errorName, errorMessage;
    std::optional<uint> callerUid;  // as the bus said, when it was asked
};

// A request of a caller: which verb, which job, and for the job of one
// filesystem its UUID. The caller's uid is learnt first, from the bus
// (CallerNames asks once per caller with requests in hand), so that every
// answer carries it; then the job name and the UUID's form are checked; then
// the caller's places in hand, by its bus name (CallerNames) and by its uid
// (CallerLimits), and a caller with none free is answered Busy at once; then
// polkit is asked, and only then does systemd hear of it. Every method of the
// broker's object passes through handle().
class Broker {
public:
    enum class Verb { Start, Stop };
    Broker(Authority& authority, UnitControl& units, CallerIdentity& identity)
        : authority_(authority), units_(units), names_(identity) {}

    // No `uuid`: the job for every filesystem (Start, Stop); else the job's
    // template for that one filesystem (StartFor, StopFor).
    void handle(Verb verb, const QString& job, const std::optional<QString>& uuid, const QString& callerBusName,
                std::function<void(Reply)> done);

private:
    void askPolkit(Verb verb, const QString& unit, const QString& callerBusName, uint uid,
                   std::function<void(Reply)> done);

    Authority& authority_;
    UnitControl& units_;
    CallerNames names_;
    CallerLimits limits_;
};

}  // namespace broker
