// A run's exit code from what its steps came to: the highest of a problem
// found (1), a failed step (2) and a stop (4) wins over all done (0).
#include "model/Model.h"

#include <QtTest>

class TestDisksExitCode : public QObject {
    Q_OBJECT
private slots:
    void highestWins_data();
    void highestWins();
};

void TestDisksExitCode::highestWins_data() {
    QTest::addColumn<bool>("problemFound");
    QTest::addColumn<bool>("stepFailed");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("all done") << false << false << false << 0;
    QTest::newRow("a problem") << true << false << false << 1;
    QTest::newRow("a failed step") << false << true << false << 2;
    QTest::newRow("a problem and a failed step") << true << true << false << 2;
    QTest::newRow("stopped") << false << false << true << 4;
    QTest::newRow("a problem, then stopped") << true << false << true << 4;
    QTest::newRow("a failed step, then stopped") << false << true << true << 4;
    QTest::newRow("everything") << true << true << true << 4;
}

void TestDisksExitCode::highestWins() {
    QFETCH(bool, problemFound);
    QFETCH(bool, stepFailed);
    QFETCH(bool, stopped);
    QFETCH(int, exitCode);
    QCOMPARE(disks::runExitCode(problemFound, stepFailed, stopped), exitCode);
}

QTEST_GUILESS_MAIN(TestDisksExitCode)
#include "test_disks_exit_code.moc"
