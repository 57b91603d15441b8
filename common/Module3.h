#pragma once

#include <functional>

// Shared procedures of both programs; Module3 keeps the name it has always had.
namespace Module3 {

// Time of day in seconds since midnight, with fractions.
using Clock = std::function<float()>;
using EventPump = std::function<void()>;

// The local time of day, seconds since midnight.
struct TimeOfDay {
    float operator()() const;
};
inline constexpr TimeOfDay Timer{};

// Waits `seconds` while processing pending events: reads the clock, and
// between two readings processes events. A pause of 0 seconds or less returns
// before any event is processed; a pause that spans midnight ends on time.
//
// On any other clock than the real time of day there is nothing to sleep
// for, so the loop reads and processes without rest.
void Pause_Seconds(float seconds, const Clock& clock, const EventPump& processEvents);

// On the real time of day the wait between two readings sleeps until the next
// event arrives or the pause's end is due, whichever comes first; events that
// arrive meanwhile are processed at once, and a handler may pause in turn.
// Without an application object nothing can arrive: the pause sleeps.
void Pause_Seconds(float seconds, TimeOfDay clock, const EventPump& processEvents);

}  // namespace Module3
