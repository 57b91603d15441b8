#include "broker/CallerNames.h"

namespace broker {

void CallerNames::take(const QString& busName, Answer done) {
    Caller& caller = (*callers_)[busName];
    Slot place;
    if (caller.inHand < kRequestsPerCaller) {
        ++caller.inHand;
        // An entry goes with its caller's last place: a name that has gone is never
        // used again, and the table holds only the callers with requests in hand.
        place = Slot(callers_.get(), [callers = callers_, busName](void*) {
            const auto found = callers->find(busName);
            if (found != callers->end() && --found->inHand <= 0) callers->erase(found);
        });
    }
    // A request refused its place waits only while one in hand waits for the bus,
    // which holds the entry until then.
    if (caller.answered) return done(place, caller.uid, caller.why);
    caller.waiting.push_back([place, done](std::optional<uint> uid, const QString& why) { done(place, uid, why); });
    if (caller.asked) return;
    caller.asked = true;
    identity_.uidOf(busName, [callers = callers_, busName](std::optional<uint> uid, const QString& why) {
        const auto found = callers->find(busName);
        if (found == callers->end()) return;
        found->answered = true;
        found->uid = uid;
        found->why = why;
        const std::vector<Waiting> waiting = std::move(found->waiting);
        found->waiting.clear();
        for (const Waiting& tell : waiting) tell(uid, why);
    });
}

}  // namespace broker
