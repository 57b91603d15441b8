/*
 * Brings up the mock systemd, then the optional polkit and broker on its bus, stopping with ready_
 * false at the first failure.
 */
#include "MockService.h"

MockService::MockService(const QJsonObject& job, const Parts& parts) : systemd_(job, parts.systemd) {
    if (!systemd_.ready()) return;
    if (parts.polkit) {
        polkit_ = std::make_unique<MockPolkit>(systemd_.address(), parts.granted);
        if (!polkit_->ready()) return;
    }
    if (parts.broker) {
        broker_ = std::make_unique<BrokerProcess>(systemd_.address());
        if (!broker_->ready()) return;
    }
    ready_ = true;
}
