#pragma once

#include "broker/CallerIdentity.h"

#include <QDBusConnection>

namespace broker {

// The bus's GetConnectionUnixUser.
class BusCallerIdentity : public CallerIdentity {
public:
    explicit BusCallerIdentity(const QDBusConnection& bus) : bus_(bus) {}
    void uidOf(const QString& busName, std::function<void(std::optional<uint>, QString)> done) override;

private:
    QDBusConnection bus_;
};

}  // namespace broker
