#pragma once

#include "broker/Authority.h"
#include "broker/Broker.h"

#include <QDBusConnection>

namespace broker {

// polkit's CheckAuthorization for the broker's own action, with the caller
// named by its unique bus name: polkitd itself asks the bus who that is, so
// nothing the caller says about itself is believed.
class PolkitAuthority : public Authority {
public:
    explicit PolkitAuthority(const QDBusConnection& bus) : bus_(bus) {}
    void check(const QString& callerBusName, std::function<void(PolkitAnswer)> done) override;

private:
    QDBusConnection bus_;
};

// The action declared in the polkit actions' file, made from the same name.
inline const QString RunAction = busText(disk_jobs::kPolkitAction);

}  // namespace broker
