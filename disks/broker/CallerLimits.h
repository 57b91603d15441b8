#pragma once

#include <QHash>
#include <QString>

#include <memory>

namespace broker {

// The most requests one caller may have in hand at once, counted both by its
// unique bus name and by its uid: a caller, or a user with many connections,
// cannot fill polkit's queue or the broker's own pending replies, and the
// user at the machine, whose uid is another, is answered however hard others
// call.
inline constexpr int kRequestsPerCaller = 2;

// A place in hand, given back when the last copy of it goes.
using Slot = std::shared_ptr<void>;

class CallerLimits {
public:
    // A place for one more request of `uid`; nothing when it already has
    // kRequestsPerCaller in hand. A bus name's places are CallerNames'.
    Slot takeForUid(uint uid);

private:
    // Shared with the slots, which may outlive the limits at the process's end.
    std::shared_ptr<QHash<uint, int>> uids_ = std::make_shared<QHash<uint, int>>();
};

}  // namespace broker
