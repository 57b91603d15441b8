// Sound cues through SDL2's dummy driver, which plays in real time.
#include "TempEnvironment.h"
#include "TestHelpers.h"
#include "platform/CueLookup.h"
#include "platform/CuePlayer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QtEndian>

#include <SDL.h>

#include <unistd.h>

namespace {

// Times the play() call alone; making and destroying the player stay outside the figure.
qint64 msToPlay(CuePlayer& player, const QString& path, bool wait) {
    QElapsedTimer clock;
    clock.start();
    player.play(path, wait);
    return clock.elapsed();
}

}  // namespace

class TestCuePlayer : public QObject {
    Q_OBJECT
private slots:
    // The driver has to be set before the test starts. If it is not, this check fails and QtTest
    // runs none of the tests below.
    void initTestCase() { QCOMPARE(qgetenv("SDL_AUDIODRIVER"), QByteArray("dummy")); }
    void waitingLastsTheCue();
    void notWaitingReturnsAtOnce();
    void badFilesGiveNoSoundAndNoDelay_data();
    void badFilesGiveNoSoundAndNoDelay();
    void newCueReplacesThePlayingOne();
    void noSoundDevice();
    void noMessageFromTheSoundLibrary();
    void lookupOrder();

private:
    // One folder for all tests: files stay from one test to the next, so each test writes those it
    // needs.
    TempEnvironment env_;
};

void TestCuePlayer::waitingLastsTheCue() {
    const QString path = env_.home() + "/tone.wav";
    QVERIFY(writeFile(path, makeWav(0.6)));
    CuePlayer player;
    const qint64 ms = msToPlay(player, path, true);
    // The lower bound shows that the call waited for the 0.6 s tone, with 50 ms allowed for early
    // return; the upper one leaves room for a slow machine.
    QVERIFY2(ms >= 550 && ms < 1500, qPrintable(QString::number(ms)));
}

void TestCuePlayer::notWaitingReturnsAtOnce() {
    const QString path = env_.home() + "/long.wav";
    QVERIFY(writeFile(path, makeWav(30)));
    CuePlayer player;
    const qint64 ms = msToPlay(player, path, false);
    // Far below the cue's 30 s, so waiting for even a small part of it would fail.
    QVERIFY2(ms < 300, qPrintable(QString::number(ms)));
}

void TestCuePlayer::badFilesGiveNoSoundAndNoDelay_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    // This row and the next have the same empty content; only "exists" tells a missing file from
    // one of zero bytes.
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("not a WAV") << QByteArray("this is no sound at all").repeated(100) << true;
    // Made for two seconds but cut to 60 bytes: a player that waited for the full length would
    // miss the 300 ms limit.
    QTest::newRow("truncated") << makeWav(2.0).left(60) << true;
    QTest::newRow("header only") << makeWav(0).left(44) << true;
}

void TestCuePlayer::badFilesGiveNoSoundAndNoDelay() {
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    const QString path = env_.home() + "/bad.wav";
    // The rows share one path, so an earlier row's file must go before a row that wants none.
    QFile::remove(path);
    if (exists) QVERIFY(writeFile(path, content));
    CuePlayer player;
    // Asked to wait, since only a waiting call could show a delay.
    const qint64 ms = msToPlay(player, path, true);
    QVERIFY2(ms < 300, qPrintable(QString::number(ms)));
}

void TestCuePlayer::newCueReplacesThePlayingOne() {
    const QString longCue = env_.home() + "/long.wav";
    const QString shortCue = env_.home() + "/short.wav";
    QVERIFY(writeFile(longCue, makeWav(20)));
    QVERIFY(writeFile(shortCue, makeWav(0.3)));
    CuePlayer player;
    player.play(longCue, false);
    // Waiting for the new cue waits for it alone, not for the rest of the old one.
    const qint64 ms = msToPlay(player, shortCue, true);
    // At least 250 ms shows that the 0.3 s cue was waited for; under 1200 ms shows that the 20 s
    // one was not.
    QVERIFY2(ms >= 250 && ms < 1200, qPrintable(QString::number(ms)));
}

void TestCuePlayer::noSoundDevice() {
    const QString path = env_.home() + "/tone.wav";
    QVERIFY(writeFile(path, makeWav(1.0)));
    const QByteArray saved = qgetenv("SDL_AUDIODRIVER");
    qputenv("SDL_AUDIODRIVER", "no-such-driver");
    {
        // The player lives in its own block, so it is made and destroyed while the false driver
        // name is still set.
        CuePlayer player;
        const qint64 ms = msToPlay(player, path, true);
        QVERIFY2(ms < 300, qPrintable(QString::number(ms)));
    }
    qputenv("SDL_AUDIODRIVER", saved);
}

void TestCuePlayer::noMessageFromTheSoundLibrary() {
    bool hasAlsa = false;
    // Lists the drivers built into SDL, not those that work here, so no sound card is needed to
    // get past the skip.
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) hasAlsa = hasAlsa || QByteArray(SDL_GetAudioDriver(i)) == "alsa";
    if (!hasAlsa) QSKIP("this SDL has no ALSA backend");
    // ALSA with a configuration that has no device at all, whatever sound
    // card this machine may have.
    const QString path = env_.home() + "/tone.wav";
    QVERIFY(writeFile(path, makeWav(1.0)));
    const QString alsaConfig = env_.home() + "/asound.conf";
    QVERIFY(writeFile(alsaConfig, "# no devices\n"));
    const QByteArray savedDriver = qgetenv("SDL_AUDIODRIVER");
    qputenv("SDL_AUDIODRIVER", "alsa");
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(alsaConfig));
    // Standard error goes to a file while the cues are tried.
    const QString errors = env_.home() + "/stderr.txt";
    // Text still buffered from before would otherwise land in the capture file and fail the
    // comparison with an empty string.
    std::fflush(stderr);
    // The descriptor itself is redirected, because a C library writes to it without passing
    // through Qt's message handling.
    const int savedStderr = ::dup(2);
    FILE* capture = std::fopen(QFile::encodeName(errors).constData(), "w");
    QVERIFY(capture != nullptr);
    ::dup2(::fileno(capture), 2);
    qint64 ms = 0;
    for (int cue = 0; cue < 2; ++cue) {
        // A new player each turn, so that the second cue too starts without anything the first
        // player held.
        CuePlayer player;
        ms += msToPlay(player, path, true);
    }
    // Flushed before descriptor 2 is put back, so that buffered messages reach the file and not
    // the real stderr.
    std::fflush(stderr);
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    std::fclose(capture);
    qputenv("SDL_AUDIODRIVER", savedDriver);
    qunsetenv("ALSA_CONFIG_PATH");
    // Checked only after stderr and the environment are restored, since a failing QCOMPARE returns
    // at once and would leave them changed.
    QCOMPARE(QString::fromLocal8Bit(readFile(errors)), QString());
    // Two cues at up to 300 ms each, the limit the other soundless cases have for one.
    QVERIFY2(ms < 600, qPrintable(QString::number(ms)));
}

void TestCuePlayer::lookupOrder() {
    QTemporaryDir programFolder;
    const QString inProgram = programFolder.path() + "/sounds/consol.wav";
    const QString inSystem = env_.systemData() + "/Tidewick/sounds/closing.wav";
    QVERIFY(writeFile(inProgram, makeWav(0.1)));
    QVERIFY(writeFile(inSystem, makeWav(0.1)));
    QCOMPARE(findCue("consol.wav", programFolder.path()), inProgram);
    // The case of the name asked for does not matter, and the path given back has the file's own
    // spelling.
    QCOMPARE(findCue("CONSOL.WAV", programFolder.path()), inProgram);
    QCOMPARE(findCue("closing.wav", programFolder.path()), inSystem);
    QCOMPARE(findCue("thankyou.wav", programFolder.path()), QString());
    // The user's own cue comes first.
    const QString inUser = env_.dataHome() + "/Tidewick/sounds/Consol.WAV";
    // The program folder's consol.wav is still there, so the next lookup has two matches to choose
    // between.
    QVERIFY(writeFile(inUser, makeWav(0.1)));
    QCOMPARE(findCue("consol.wav", programFolder.path()), inUser);
    // A name with a folder part finds nothing, though from a sounds folder this one would lead to
    // a file that exists.
    QCOMPARE(findCue("../sounds/consol.wav", programFolder.path()), QString());
}

// Makes a QCoreApplication only, so the test needs no display.
QTEST_GUILESS_MAIN(TestCuePlayer)
#include "test_cue_player.moc"
