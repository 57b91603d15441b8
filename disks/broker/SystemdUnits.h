#pragma once

#include "broker/UnitControl.h"

#include <QDBusConnection>

namespace broker {

// systemd's manager on the system bus. The broker is root, so systemd needs
// no polkit answer of its own; the job mode is always "replace": a job that
// could cancel other units' jobs is never asked for.
class SystemdUnits : public UnitControl {
public:
    explicit SystemdUnits(const QDBusConnection& bus) : bus_(bus) {}
    void start(const QString& unit, std::function<void(UnitAnswer)> done) override;
    void stop(const QString& unit, std::function<void(UnitAnswer)> done) override;

private:
    void call(const QString& method, const QString& unit, std::function<void(UnitAnswer)> done);
    QDBusConnection bus_;
};

}  // namespace broker
