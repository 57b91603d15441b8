#pragma once

#include <QString>

#include <functional>

namespace broker {

// What polkit said about one caller and the broker's action.
struct PolkitAnswer {
    enum Kind {
        Granted,
        Refused,        // the caller's session is not local and active
        NeedsPassword,  // an admin's setting wants authentication, which is never asked for
        Unanswered,     // polkit could not be asked
    };
    Kind kind = Unanswered;
    QString detail;  // for Unanswered: why
};

// Asks whether the caller on the bus, by its unique bus name, may run the
// disk jobs. Never interactive.
class Authority {
public:
    virtual ~Authority() = default;
    virtual void check(const QString& callerBusName, std::function<void(PolkitAnswer)> done) = 0;
};

}  // namespace broker
