// The paced wait: a loop over the time of day that processes events, ends on
// time across midnight, nests, and on the real clock sleeps between events.
#include "Module3.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <cmath>

#include <sys/resource.h>
#include <thread>

namespace {

// A clock that moves on by `step` at each reading.
struct SteppingClock {
    float now;
    float step;
    int readings = 0;
    float operator()() {
        ++readings;
        const float reading = now;
        now += step;
        if (now >= 86400.0f) now -= 86400.0f;
        return reading;
    }
};

// CPU time (user and system) this process has used, in milliseconds.
double cpuMs() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// How much before its length a pause on the real clock may end: the time of
// day is a float of seconds since midnight, whose steps grow with the hour
// (1/128 s after 18:12), and its start, its end and each reading round to one;
// under that, the time of day has millisecond steps.
qint64 earlyEndMs() {
    const float now = Module3::Timer();
    const float step = std::nextafter(now, 86400.0f) - now;
    return qMax<qint64>(10, qint64(std::ceil(2.0f * step * 1000.0f)) + 1);
}

void realPause(float seconds) { Module3::Pause_Seconds(seconds, Module3::Timer, [] { QCoreApplication::processEvents(); }); }

}  // namespace

class TestPauseSeconds : public QObject {
    Q_OBJECT
private slots:
    void nothingToWait_data();
    void nothingToWait();
    void endsWhenTheClockHasMovedOn_data();
    void endsWhenTheClockHasMovedOn();
    void nestedPausesEachKeepTheirOwnEnd();
    void realClockProcessesEvents();
    void realClockSleepsBetweenEvents();
    void realClockProcessesAnEventAsItArrives();
    void realClockNestedPauses();
};

void TestPauseSeconds::nothingToWait_data() {
    QTest::addColumn<float>("seconds");
    QTest::newRow("0") << 0.0f;
    QTest::newRow("negative") << -1.0f;
    QTest::newRow("a day back") << -86400.0f;
}

void TestPauseSeconds::nothingToWait() {
    QFETCH(float, seconds);
    SteppingClock clock{500.0f, 0.1f};
    int pumps = 0;
    Module3::Pause_Seconds(seconds, std::ref(clock), [&] { ++pumps; });
    QCOMPARE(pumps, 0);
    QCOMPARE(clock.readings, 2);
}

void TestPauseSeconds::endsWhenTheClockHasMovedOn_data() {
    QTest::addColumn<float>("start");
    QTest::addColumn<float>("seconds");
    QTest::addColumn<float>("endReading");
    QTest::newRow("half a second") << 1000.0f << 0.5f << 1000.5f;
    QTest::newRow("0.7 seconds") << 40000.0f << 0.7f << 40000.7f;
    // Started at 86399.8 it ends when the clock shows about 0.3, not at 86400.3.
    QTest::newRow("across midnight") << 86399.8f << 0.5f << 0.3f;
}

void TestPauseSeconds::endsWhenTheClockHasMovedOn() {
    QFETCH(float, start);
    QFETCH(float, seconds);
    QFETCH(float, endReading);
    SteppingClock clock{start, 0.01f};
    int pumps = 0;
    Module3::Pause_Seconds(seconds, std::ref(clock), [&] { ++pumps; });
    const float lastReading = clock.now - clock.step;
    QVERIFY2(qAbs(lastReading - endReading) < 0.02f, qPrintable(QString::number(lastReading)));
    // Events are processed between the readings, all the way through.
    QCOMPARE(pumps, clock.readings - 2);
    QVERIFY(pumps > 10);
}

void TestPauseSeconds::nestedPausesEachKeepTheirOwnEnd() {
    // A 0.5-second pause started 0.2 seconds into a 0.7-second one ends
    // after its own half second; the outer one then ends at its own 0.7.
    SteppingClock clock{2000.0f, 0.01f};
    float innerEnded = 0;
    bool innerStarted = false;
    const float outerStart = clock.now;
    Module3::Pause_Seconds(0.7f, std::ref(clock), [&] {
        if (!innerStarted && clock.now >= outerStart + 0.2f) {
            innerStarted = true;
            const float innerStart = clock.now;
            Module3::Pause_Seconds(0.5f, std::ref(clock), [] {});
            innerEnded = clock.now - innerStart;
        }
    });
    const float outerEnded = clock.now - outerStart;
    QVERIFY(innerStarted);
    QVERIFY2(qAbs(innerEnded - 0.5f) < 0.03f, qPrintable(QString::number(innerEnded)));
    QVERIFY2(qAbs(outerEnded - 0.72f) < 0.03f, qPrintable(QString::number(outerEnded)));
}

void TestPauseSeconds::realClockProcessesEvents() {
    int timerShots = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++timerShots; });
    timer.start(50);
    QElapsedTimer elapsed;
    elapsed.start();
    Module3::Pause_Seconds(0.5f, Module3::Timer, [] { QCoreApplication::processEvents(); });
    // The wait is at least its length, as far as the time of day can tell it.
    QVERIFY2(elapsed.elapsed() >= 500 - earlyEndMs() && elapsed.elapsed() < 1500,
             qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(timerShots >= 5, qPrintable(QString::number(timerShots)));
}

void TestPauseSeconds::realClockSleepsBetweenEvents() {
    // A 0.7-second pause, with a timer every 50 ms, costs next to no CPU time.
    int timerShots = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++timerShots; });
    timer.start(50);
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpuBefore = cpuMs();
    realPause(0.7f);
    const double cpu = cpuMs() - cpuBefore;
    QVERIFY2(elapsed.elapsed() >= 700 - earlyEndMs() && elapsed.elapsed() < 1500,
             qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(timerShots >= 10, qPrintable(QString::number(timerShots)));
    QVERIFY2(cpu < 70, qPrintable(QString("%1 ms of CPU time").arg(cpu)));
}

void TestPauseSeconds::realClockProcessesAnEventAsItArrives() {
    // An event posted by another thread 0.2 s into the pause is handled at
    // once, not at the pause's end.
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 handledAt = -1;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QMetaObject::invokeMethod(this, [&] { handledAt = elapsed.elapsed(); }, Qt::QueuedConnection);
    });
    realPause(0.7f);
    poster.join();
    QVERIFY2(handledAt >= 200 && handledAt < 300, qPrintable(QString::number(handledAt)));
    QVERIFY2(elapsed.elapsed() >= 690, qPrintable(QString::number(elapsed.elapsed())));
}

void TestPauseSeconds::realClockNestedPauses() {
    // A 0.3-second pause in a handler 0.1 s into a 0.7-second one ends after
    // its own 0.3 s; the outer one still ends at its own 0.7.
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 innerStarted = -1;
    qint64 innerEnded = -1;
    QTimer::singleShot(100, this, [&] {
        innerStarted = elapsed.elapsed();
        realPause(0.3f);
        innerEnded = elapsed.elapsed();
    });
    const double cpuBefore = cpuMs();
    realPause(0.7f);
    const double cpu = cpuMs() - cpuBefore;
    const qint64 outerEnded = elapsed.elapsed();
    QVERIFY(innerStarted >= 100);
    QVERIFY2(innerEnded - innerStarted >= 295 && innerEnded - innerStarted < 400,
             qPrintable(QString::number(innerEnded - innerStarted)));
    QVERIFY2(outerEnded >= 690 && outerEnded < 800, qPrintable(QString::number(outerEnded)));
    QVERIFY2(cpu < 70, qPrintable(QString("%1 ms of CPU time").arg(cpu)));
}

QTEST_GUILESS_MAIN(TestPauseSeconds)
#include "test_pause_seconds.moc"
