// A test killed by its time limit runs no destructor: the loop fixture's
// guardian must take down its mounts, loop devices and folder all the same,
// or every later run meets what it left.
#include "LoopDisks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

bool mounted(const QString& mountPoint) {
    QFile mounts("/proc/self/mounts");
    if (!mounts.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : mounts.readAll().split('\n'))
        if (line.split(' ').value(1) == QFile::encodeName(mountPoint)) return true;
    return false;
}

// What the loop device is backed by now; empty once it is detached.
QString backingFile(const QString& device) {
    QFile backing("/sys/block/" + QFileInfo(device).fileName() + "/loop/backing_file");
    return backing.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(backing.readAll()).trimmed() : QString();
}

}  // namespace

class TestLoopDisksCleanup : public QObject {
    Q_OBJECT
private slots:
    void killedTestLeavesNothingBehind() {
        REQUIRE_LOOP_DEVICES();
        QProcess holder;
        holder.start(TIDEWICK_TEST_DIR "/loop_disks_holder", {});
        QVERIFY(holder.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (holder.canReadLine() == false && waited.elapsed() < 60000) holder.waitForReadyRead(1000);
        QStringList said;
        while (said.size() < 3 && waited.elapsed() < 60000) {
            if (holder.canReadLine())
                said << QString::fromLocal8Bit(holder.readLine()).trimmed();
            else if (!holder.waitForReadyRead(1000) && holder.state() != QProcess::Running)
                break;
        }
        QVERIFY2(said.size() == 3, qPrintable(said.join('\n') + holder.readAllStandardError()));
        const QString folder = QDir::cleanPath(said[0]), device = said[1], mountPoint = said[2];
        QVERIFY(mounted(mountPoint));
        QVERIFY(backingFile(device).startsWith(folder + "/"));

        holder.kill();  // SIGKILL: no destructor runs
        QVERIFY(holder.waitForFinished(10000));

        QTRY_VERIFY_WITH_TIMEOUT(!mounted(mountPoint) && !QDir(folder).exists(), 20000);
        QVERIFY2(!backingFile(device).startsWith(folder + "/"), qPrintable(backingFile(device)));
    }
};

QTEST_GUILESS_MAIN(TestLoopDisksCleanup)
#include "test_loop_disks_cleanup.moc"
