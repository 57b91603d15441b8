// The window's Analyse reads each plan through a stand-in; a plan no longer
// wanted (cancelled, or the window closing) is ended as a job is stopped: the
// stand-in is asked to end (SIGTERM, which it passes on to the engine it
// started), and only a stand-in that has not ended after a short wait is
// killed. A fake stand-in in the drive folder says what it was sent.
#include "TempEnvironment.h"
#include "window/PlatformDisksServices.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

const QString Uuid = "2c3d4e5f-0000-4000-8000-0000000b7f50";

// A stand-in that reads no plan: it waits, and says when it is asked to end.
QString standin(bool heedsTerm) {
    return QString(
               "#!/bin/sh\n"
               "echo $$ > \"$HOME/plan.pid\"\n"
               "%1\n"
               "while :; do sleep 0.05; done\n")
        .arg(heedsTerm ? "trap 'echo asked to end >> \"$HOME/plan.log\"; exit 4' TERM" : "trap '' TERM");
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

class TestDisksWindowPlans : public QObject {
    Q_OBJECT
private slots:
    void unwantedPlansEnd_data() {
        QTest::addColumn<bool>("heedsTerm");
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("cancelled, ends when asked") << true << false;
        QTest::newRow("cancelled, deaf to the asking") << false << false;
        QTest::newRow("the window closes, ends when asked") << true << true;
        QTest::newRow("the window closes, deaf to the asking") << false << true;
    }
    void unwantedPlansEnd() {
        QFETCH(bool, heedsTerm);
        QFETCH(bool, byClosing);
        TempEnvironment env;
        env.installTool("windows/scandskw.exe", standin(heedsTerm));
        auto services = std::make_unique<PlatformDisksServices>(env.home());
        bool answered = false;
        services->readPlan(DisksJob::Check, Uuid, [&answered](const QString&, const QString&) { answered = true; });
        const QString pidFile = env.home() + "/plan.pid";
        QTRY_VERIFY_WITH_TIMEOUT(readFile(pidFile).trimmed().toInt() > 0, 10000);
        const pid_t pid = pid_t(readFile(pidFile).trimmed().toInt());

        QElapsedTimer clock;
        clock.start();
        if (byClosing) {
            services.reset();
            // Gone by the time the window is: the closing waited for it.
            QVERIFY(!alive(pid));
        } else {
            services->cancelPlans();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 5000);
        const qint64 took = clock.elapsed();
        if (heedsTerm) {
            QCOMPARE(readFile(env.home() + "/plan.log"), QByteArray("asked to end\n"));
            QVERIFY2(took < 1500, qPrintable(QString::number(took)));
        } else {
            // Killed, and only after the short wait it had to end by itself.
            QVERIFY(!QFile::exists(env.home() + "/plan.log"));
            QVERIFY2(took >= 1900 && took < 4500, qPrintable(QString::number(took)));
        }
        // A cancelled plan gives no answer, however it ended.
        QTest::qWait(100);
        QVERIFY(!answered);
    }
};

QTEST_GUILESS_MAIN(TestDisksWindowPlans)
#include "test_disks_window_plans.moc"
