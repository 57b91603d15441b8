#pragma once

#include <functional>

// Shared procedures of both programs.
namespace Module3 {

// Time of day in seconds since midnight, with fractions.
using Clock = std::function<float()>;
using EventPump = std::function<void()>;

// Waits `seconds` while processing pending events: a polling loop that reads
// the clock, and between two readings only processes events. It neither sleeps
// nor sets a timer. A pause of 0 seconds or less returns before any event is
// processed; a pause that spans midnight ends on time.
void Pause_Seconds(float seconds, const Clock& clock, const EventPump& processEvents);

// The local time of day, seconds since midnight.
float Timer();

}  // namespace Module3
