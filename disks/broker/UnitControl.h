#pragma once

#include <QString>

#include <functional>

namespace broker {

// systemd's answer to a start or a stop: the job it queued, or its error.
struct UnitAnswer {
    QString systemdJob;  // the job's object path; empty on an error
    QString errorName, errorMessage;
};

// Starts and stops units with job mode "replace", as root.
class UnitControl {
public:
    virtual ~UnitControl() = default;
    virtual void start(const QString& unit, std::function<void(UnitAnswer)> done) = 0;
    virtual void stop(const QString& unit, std::function<void(UnitAnswer)> done) = 0;
};

}  // namespace broker
