/*
 * Small helpers that probe a file lock, poll a condition and build a sound file in memory. They
 * share no state.
 */
#include "TestHelpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool lockHeld(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Tries to take the lock without waiting: failure means someone holds it, and on success
    // closing fd gives it back.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

bool waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so even 0 ms gets one try.
    while (!condition()) {
        if (clock.elapsed() > ms) return false;
        QThread::msleep(20);
    }
    return true;
}

QByteArray makeWav(double seconds, int rate) {
    const quint32 samples = quint32(seconds * rate);
    QByteArray data(int(samples * 2), '\0');
    // A ramp from 0 to 4900 every 50 samples: 441 Hz at the default rate.
    for (quint32 i = 0; i < samples; ++i) qToLittleEndian<qint16>(qint16((i % 50) * 100), data.data() + 2 * i);
    QByteArray out;
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    out += "RIFF";
    // Counts all that follows this field: one second at 22050 gives 36 + 44100 = 44136.
    u32(36 + quint32(data.size()));
    out += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(quint32(rate));
    u32(quint32(rate * 2));
    u16(2);
    u16(16);
    out += "data";
    u32(quint32(data.size()));
    return out + data;
}
