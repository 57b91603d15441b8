#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace broker {

// Who a caller is, as the bus itself knows it (never as the caller says).
class CallerIdentity {
public:
    virtual ~CallerIdentity() = default;
    // The uid of the connection `busName`; nothing when the bus cannot say
    // (the caller has gone), with why.
    virtual void uidOf(const QString& busName, std::function<void(std::optional<uint>, QString)> done) = 0;
};

}  // namespace broker
