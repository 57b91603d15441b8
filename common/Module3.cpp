#include "Module3.h"

#include <QTime>

namespace Module3 {

void Pause_Seconds(float seconds, const Clock& clock, const EventPump& processEvents) {
    constexpr float SecondsPerDay = 86400.0f;
    const float start = clock();
    const float end = start + seconds;
    for (;;) {
        float now = clock();
        if (now < start) now += SecondsPerDay;  // midnight has passed since the start
        if (end <= now) return;
        processEvents();
    }
}

float Timer() { return float(QTime::currentTime().msecsSinceStartOfDay()) / 1000.0f; }

}  // namespace Module3
