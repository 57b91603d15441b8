#pragma once

#include "BrokerProcess.h"
#include "MockPolkit.h"
#include "MockSystemd.h"

#include <QJsonObject>
#include <QMetaType>

#include <memory>

// The whole system side as a normal user's stand-in meets it, on a private
// system bus: the build's real broker, python3-dbusmock's polkitd and the
// project's mock systemd, whose jobs write the report (see MockSystemd).
class MockService {
public:
    struct Parts {
        bool systemd = true;
        bool polkit = true;
        bool granted = true;  // polkit grants org.tidewick.disks.run
        bool broker = true;
    };
    explicit MockService(const QJsonObject& job) : MockService(job, Parts{}) {}
    MockService(const QJsonObject& job, const Parts& parts);

    bool ready() const { return ready_; }
    QString address() const { return systemd_.address(); }
    QString reportDir() const { return systemd_.reportDir(); }
    // systemd's manager calls, as the broker made them.
    QStringList calls() const { return systemd_.calls(); }
    MockSystemd& systemd() { return systemd_; }

private:
    MockSystemd systemd_;
    std::unique_ptr<MockPolkit> polkit_;
    std::unique_ptr<BrokerProcess> broker_;
    bool ready_ = false;
};

// So that a test table can hold which parts run.
Q_DECLARE_METATYPE(MockService::Parts)
