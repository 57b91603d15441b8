#include "broker/CallerLimits.h"

namespace broker {

namespace {

template <typename Key>
Slot takeFrom(const std::shared_ptr<QHash<Key, int>>& counts, const Key& key) {
    int& inHand = (*counts)[key];
    if (inHand >= kRequestsPerCaller) return nullptr;
    ++inHand;
    // An entry goes with its caller's last request: the tables hold only those in hand.
    return Slot(counts.get(), [counts, key](void*) {
        const auto found = counts->find(key);
        if (found != counts->end() && --found.value() <= 0) counts->erase(found);
    });
}

}  // namespace

Slot CallerLimits::takeForUid(uint uid) { return takeFrom(uids_, uid); }

}  // namespace broker
