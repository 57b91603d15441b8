// The fake smartctl's private mount namespace: the script stands in smartctl's
// place there and the test's own loop filesystem stays, but another test's
// filesystem is not held, so that its unmount elsewhere ends it at once and
// frees its device, whatever its mount point is named.
#include "FakeSmartctl.h"
#include "LoopDisks.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QStringList kExt4 = {"mkfs.ext4", "-q", "-F"};

// "major:minor" of the filesystem a path lies on, as /proc/PID/mountinfo gives it.
QByteArray deviceNumber(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return {};
    return QByteArray::number(major(status.st_dev)) + ':' + QByteArray::number(minor(status.st_dev));
}

struct NamespaceMounts {
    QSet<QByteArray> devices;      // "major:minor" of each mount
    QSet<QByteArray> mountPoints;  // as the kernel escapes them
};

NamespaceMounts mountsOf(qint64 pid) {
    NamespaceMounts mounts;
    QFile file(QString("/proc/%1/mountinfo").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return mounts;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) continue;
        mounts.devices << fields[2];
        mounts.mountPoints << fields[4];
    }
    return mounts;
}

}  // namespace

class TestFakeSmartctl : public QObject {
    Q_OBJECT
private slots:
    void namespaceHoldsNoOtherTestsFilesystem() {
        REQUIRE_LOOP_DEVICES();
        QVERIFY2(FakeSmartctl::realOneInstalled(), "smartctl is not installed here: run scripts/install-deps.sh");
        LoopDisks own, other;
        const QString ownDevice = own.attach(own.makeImage("own.img", 32, kExt4));
        QVERIFY(!ownDevice.isEmpty());
        const QString ownMount = own.mount(ownDevice, "own");
        const QString otherDevice = other.attach(other.makeImage("other.img", 32, kExt4));
        QVERIFY(!otherDevice.isEmpty());
        // Named as tests name their mount points to bait what reads them.
        const QString otherMount = other.mount(otherDevice, "other one\n<b>two</b> & \\three");
        QVERIFY(!ownMount.isEmpty() && !otherMount.isEmpty());
        const QByteArray ownNumber = deviceNumber(ownMount), otherNumber = deviceNumber(otherMount);
        QVERIFY(!ownNumber.isEmpty() && !otherNumber.isEmpty() && ownNumber != otherNumber);

        FakeSmartctl smartctl(own.path(""));
        QVERIFY(smartctl.ready());
        QProcess held;
        held.start("unshare", smartctl.wrapped("/bin/sh", {"-c", "echo ready; exec sleep 300"}));
        QVERIFY(held.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (!held.canReadLine() && held.state() == QProcess::Running && waited.elapsed() < 60000)
            held.waitForReadyRead(1000);
        QVERIFY2(held.readLine() == "ready\n", qPrintable(held.readAllStandardError()));

        // unshare without --fork became the shell, and the shell sleep: its pid is the namespace's.
        const NamespaceMounts inside = mountsOf(held.processId());
        QVERIFY(inside.mountPoints.contains("/usr/sbin/smartctl"));
        QVERIFY(inside.devices.contains(ownNumber));
        QVERIFY(!inside.devices.contains(otherNumber));

        // The unmount waits for the filesystem's end, which a namespace holding it would keep from coming.
        QVERIFY(other.unmount(otherMount));

        held.kill();
        QVERIFY(held.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestFakeSmartctl)
#include "test_fake_smartctl.moc"
