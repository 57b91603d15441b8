// The paced wait: a polling loop over the time of day that processes events,
// ends on time across midnight, and nests.
#include "Module3.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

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
    // The wait is at least its length; the time of day has millisecond steps.
    QVERIFY2(elapsed.elapsed() >= 490 && elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(timerShots >= 5, qPrintable(QString::number(timerShots)));
}

QTEST_GUILESS_MAIN(TestPauseSeconds)
#include "test_pause_seconds.moc"
