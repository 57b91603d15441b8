// An unmounted device named by an include line, inspected for real: on a loop
// image the test makes itself, the O_EXCL open tells free from mounted or held,
// and libblkid tells the filesystem. Needs root and loop devices.
#include "LoopDisks.h"
#include "plan/Collect.h"
#include "state/State.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace disks;

namespace {

// True only if the program ended by itself with exit code 0 within 60 seconds. A program that
// cannot be started also ends in false, as waitForFinished then fails.
bool runTool(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return false;
    // Filled before the exit code is looked at, so a failed run's output is handed over too.
    // Trimming drops the newline that would spoil a comparison.
    if (output) *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A loop device over an image of the loop fixture's, which unmounts and
// detaches it however the test ends, also when it is killed.
class LoopImage {
public:
    // NoLoopDevice is kept apart from Failed because only a refused loop device may skip a test;
    // an image that could not be made fails it.
    enum class Made { Ok, Failed, NoLoopDevice };
    Made make(const QString& mkfs) {
        if (!disks_.isValid()) return Made::Failed;
        // With no mkfs the fixture only names the path, and truncate below makes a 64 MiB file
        // that reads as zeros, so there is no signature to find.
        const QString image = mkfs.isEmpty() ? disks_.path("image") : disks_.makeImage("image", 64, {mkfs, "-q", "-F"});
        if (image.isEmpty() || (mkfs.isEmpty() && !runTool("truncate", {"-s", "64M", "--", image})))
            return Made::Failed;
        device_ = disks_.attach(image);
        return device_.isEmpty() ? Made::NoLoopDevice : Made::Ok;
    }
    // Needs a make() that returned Ok, since device_ is empty until then.
    bool mount() { return !disks_.mount(device_, "mnt").isEmpty(); }
    std::string device() const { return device_.toStdString(); }

private:
    LoopDisks disks_;
    QString device_;
};

}  // namespace

// A loop device that cannot be had is said plainly, and fails on CI.
#define MAKE_LOOP(loop, mkfs)                                                                         \
    do {                                                                                              \
        const LoopImage::Made made = (loop).make(mkfs);                                               \
        if (made == LoopImage::Made::NoLoopDevice && qgetenv("CI") != "true")                         \
            QSKIP("no loop device could be set up (losetup refused): the real inspection needs one"); \
        QVERIFY(made == LoopImage::Made::Ok);                                                         \
    } while (false)

class TestDisksInspect : public QObject {
    Q_OBJECT
private slots:
    void init();
    void freeDeviceIsProbed();
    void mountedOrHeldDeviceIsNotExclusive();
    void blankDeviceHasNoType();
    void notABlockDevice();
};

// Qt runs this before each test, and a skip or failure here keeps that test from running. Only
// notABlockDevice goes on without root, as it makes no loop device; with CI=true even that one
// fails.
void TestDisksInspect::init() {
    if (::geteuid() == 0 && QFile::exists("/dev/loop-control")) return;
    if (qgetenv("CI") == "true") QFAIL("needs root and loop devices, and CI=true says they must be there");
    if (std::strcmp(QTest::currentTestFunction(), "notABlockDevice") != 0)
        QSKIP("needs root and loop devices (run as root to test the real O_EXCL open and libblkid probe)");
}

void TestDisksInspect::freeDeviceIsProbed() {
    LoopImage loop;
    MAKE_LOOP(loop, "mkfs.ext4");
    const UnmountedDevice device = inspectDevice(loop.device());
    QVERIFY(device.isBlockDevice);
    // 7 is the major number Linux gives to loop devices.
    QCOMPARE(device.number.major, 7u);
    QVERIFY(device.exclusiveOpenOk);
    QCOMPARE(device.fsType, std::string("ext4"));
    QString uuid;
    // With -p blkid probes the device itself and passes over its cache, so the UUID is a second
    // reading of the same image.
    QVERIFY(runTool("blkid", {"-p", "-o", "value", "-s", "UUID", "--", QString::fromStdString(loop.device())}, &uuid));
    QCOMPARE(QString::fromStdString(device.uuid), uuid);
    QVERIFY(isSafeUuid(device.uuid));
}

void TestDisksInspect::mountedOrHeldDeviceIsNotExclusive() {
    LoopImage loop;
    MAKE_LOOP(loop, "mkfs.ext4");
    {
        // Another exclusive opener (an fsck, say) holds it.
        const int held = ::open(loop.device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        // On Linux O_EXCL without O_CREAT claims a block device, and a second such open fails
        // while this one lasts. It has to span inspectDevice, and it is closed before the checks,
        // which return early on failure, and before the mount, which needs the claim itself.
        QVERIFY(held >= 0);
        const UnmountedDevice device = inspectDevice(loop.device());
        ::close(held);
        QVERIFY(device.isBlockDevice);
        QVERIFY(!device.exclusiveOpenOk);
        QCOMPARE(device.fsType, std::string("ext4"));  // still probed, through a shared open
    }
    // A mounted filesystem holds its device in the kernel, so the exclusive open fails with no
    // other process involved.
    QVERIFY(loop.mount());
    const UnmountedDevice device = inspectDevice(loop.device());
    QVERIFY(!device.exclusiveOpenOk);
}

void TestDisksInspect::blankDeviceHasNoType() {
    LoopImage loop;
    MAKE_LOOP(loop, "");
    const UnmountedDevice device = inspectDevice(loop.device());
    QVERIFY(device.isBlockDevice);
    QVERIFY(device.exclusiveOpenOk);
    // No filesystem is an answer and not an error: the device still counts as free, with type and
    // UUID left empty.
    QVERIFY(device.fsType.empty());
    QVERIFY(device.uuid.empty());
}

void TestDisksInspect::notABlockDevice() {
    QTemporaryDir dir;
    // A folder, a missing path and a plain file are turned down alike, by a flag in the result.
    QVERIFY(!inspectDevice(dir.path().toStdString()).isBlockDevice);
    QVERIFY(!inspectDevice((dir.path() + "/missing").toStdString()).isBlockDevice);
    QFile file(dir.path() + "/file");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const UnmountedDevice device = inspectDevice(file.fileName().toStdString());
    QVERIFY(!device.isBlockDevice);
    QVERIFY(!device.exclusiveOpenOk);
}

QTEST_GUILESS_MAIN(TestDisksInspect)
#include "test_disks_inspect.moc"
