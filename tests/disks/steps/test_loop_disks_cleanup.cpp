// A test killed by its time limit runs no destructor: the loop fixture's
// guardian must take down its mounts, loop devices and folder all the same,
// and a guarded folder's guardian the folder (millions of names in /dev/shm),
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

// The first `count` lines the holder says, within a minute.
QStringList linesSaid(QProcess& holder, int count) {
    QElapsedTimer waited;
    waited.start();
    QStringList said;
    while (said.size() < count && waited.elapsed() < 60000) {
        if (holder.canReadLine())
            said << QString::fromLocal8Bit(holder.readLine()).trimmed();
        else if (!holder.waitForReadyRead(1000) && holder.state() != QProcess::Running)
            break;
    }
    return said;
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
        const QStringList said = linesSaid(holder, 3);
        QVERIFY2(said.size() == 3, qPrintable(said.join('\n') + holder.readAllStandardError()));
        const QString folder = QDir::cleanPath(said[0]), device = said[1], mountPoint = said[2];
        QVERIFY(mounted(mountPoint));
        QVERIFY(backingFile(device).startsWith(folder + "/"));

        holder.kill();  // SIGKILL: no destructor runs
        QVERIFY(holder.waitForFinished(10000));

        QTRY_VERIFY_WITH_TIMEOUT(!mounted(mountPoint) && !QDir(folder).exists(), 20000);
        QVERIFY2(!backingFile(device).startsWith(folder + "/"), qPrintable(backingFile(device)));
    }

    // No root needed: the folder the walk test of 2 million names makes in /dev/shm.
    void killedTestLeavesNoGuardedFolderBehind() {
        if (!QFileInfo("/dev/shm").isWritable()) QSKIP("no /dev/shm to write in");
        QProcess holder;
        holder.start(TIDEWICK_TEST_DIR "/loop_disks_holder", {"--folder", "/dev/shm/tidewick-guarded-XXXXXX"});
        QVERIFY(holder.waitForStarted());
        const QStringList said = linesSaid(holder, 1);
        QVERIFY2(said.size() == 1, qPrintable(said.join('\n') + holder.readAllStandardError()));
        const QString folder = said[0];
        QVERIFY2(folder.startsWith("/dev/shm/tidewick-guarded-") && QFile::exists(folder + "/held"),
                 qPrintable(folder));

        holder.kill();  // SIGKILL: QTemporaryDir's destructor does not run
        QVERIFY(holder.waitForFinished(10000));

        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder), 20000);
    }
};

QTEST_GUILESS_MAIN(TestLoopDisksCleanup)
#include "test_loop_disks_cleanup.moc"
