#pragma once

#include "broker/CallerIdentity.h"
#include "broker/CallerLimits.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace broker {

// The callers with requests in hand, by their unique bus names: each one's
// places (at most kRequestsPerCaller), and its uid, asked of the bus once
// while it has requests in hand, however many it sends. A request refused
// for its caller's places still hears the uid, once the bus has said it, so
// that every refusal is counted by the user who sent it: a user's many
// connections are one caller of the journal's and cannot crowd out others.
class CallerNames {
public:
    explicit CallerNames(CallerIdentity& identity) : identity_(identity) {}

    // `done` hears the request's place (none when the caller already has
    // kRequestsPerCaller in hand) and the caller's uid, or why the bus could
    // not say it (the caller has gone). At once when the uid is known.
    using Answer = std::function<void(Slot place, std::optional<uint> uid, const QString& why)>;
    void take(const QString& busName, Answer done);

private:
    using Waiting = std::function<void(std::optional<uint>, const QString&)>;
    struct Caller {
        int inHand = 0;
        bool asked = false, answered = false;
        std::optional<uint> uid;
        QString why;
        std::vector<Waiting> waiting;  // until the bus answers
    };
    using Table = QHash<QString, Caller>;

    CallerIdentity& identity_;
    // Shared with the places, which may outlive the table at the process's end.
    std::shared_ptr<Table> callers_ = std::make_shared<Table>();
};

}  // namespace broker
