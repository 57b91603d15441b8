#include "LoopDisks.h"

#include "GuardedFolder.h"
#include "OtherUserStage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

ToolOutput runProgram(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolOutput result;
    if (!process.waitForStarted(10000)) {
        result.output = program + " could not be started";
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.output = program + " did not end in time\n" + QString::fromLocal8Bit(process.readAll());
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

bool settleUdev() {
    if (!QFile::exists("/run/udev/control")) return true;
    return runProgram("udevadm", {"settle", "--timeout=60"}, 70000).exitCode == 0;
}

bool loopDevicesUsable(QString& reason) {
    if (::geteuid() != 0) {
        reason = "needs root to make and mount loop devices";
        return false;
    }
    if (!QFile::exists("/dev/loop-control")) {
        reason = "no /dev/loop-control: loop devices are not available here";
        return false;
    }
    const ToolOutput free = runProgram("losetup", {"-f"});
    if (free.exitCode != 0) {
        reason = "losetup finds no free loop device: " + free.output.trimmed();
        return false;
    }
    return true;
}

namespace {

// What a test left of its fixture when it ended without its destructors: every
// mount of a loop device whose image lies in the fixture's folder ("$2") is
// unmounted and the device detached, before the guardian removes the folder.
const char* const kLoopTakeDown = R"sh(for backing in /sys/block/loop*/loop/backing_file; do
    case "$(cat "$backing" 2>/dev/null)" in "$2"/*)
        name=${backing#/sys/block/}
        device=/dev/${name%%/*}
        umount -A -- "$device" 2>/dev/null || umount -A -l -- "$device" 2>/dev/null
        losetup -d "$device" 2>/dev/null;;
    esac
done)sh";

// Whether no filesystem holds `device` any more: a mounted one claims its
// device for as long as it lives, and an exclusive open is refused meanwhile.
bool released(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The processes whose mount namespace still has a filesystem of `device`
// mounted, "pid (name)" each, for the message of a test that waited in vain.
QStringList holdersOf(const QString& device) {
    struct stat status {};
    if (::stat(QFile::encodeName(device).constData(), &status) != 0) return {};
    const QByteArray number =
        ' ' + QByteArray::number(major(status.st_rdev)) + ':' + QByteArray::number(minor(status.st_rdev)) + ' ';
    QStringList holders;
    for (const QString& pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs)) {
        QFile mounts("/proc/" + pid + "/mountinfo");
        if (!mounts.open(QIODevice::ReadOnly)) continue;
        // By its number, or by its name where the filesystem's number is its own (btrfs).
        const QByteArray all = mounts.readAll();
        if (!all.contains(number) && !all.contains(' ' + QFile::encodeName(device) + ' ')) continue;
        QFile name("/proc/" + pid + "/comm");
        holders << pid + " (" + (name.open(QIODevice::ReadOnly) ? QString::fromUtf8(name.readAll()).trimmed() : "?") +
                       ")";
    }
    return holders;
}

}  // namespace

// Below a folder every user can enter: a test may open its fixture to another user.
LoopDisks::LoopDisks() : dir_(reachableTemporaryFolder() + "/tidewick-disks-XXXXXX") {
    if (dir_.isValid()) guardFolder(dir_.path(), kLoopTakeDown);
}

LoopDisks::~LoopDisks() {
    // Newest first: a mount may sit on a folder of an older one.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
        if (runProgram("umount", {"--", *it}).exitCode != 0) runProgram("umount", {"-l", "--", *it});
    }
    for (const QString& device : devices_) runProgram("losetup", {"-d", device});
}

QString LoopDisks::makeImage(const QString& name, int megabytes, const QStringList& mkfs) {
    const QString image = path(name);
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(qint64(megabytes) * 1024 * 1024))
        return {};
    file.close();
    QStringList arguments = mkfs.mid(1);
    arguments << image;
    const ToolOutput made = runProgram(mkfs.first(), arguments);
    if (made.exitCode != 0) {
        qWarning("%s failed: %s", qPrintable(mkfs.first()), qPrintable(made.output));
        return {};
    }
    return image;
}

QString LoopDisks::attach(const QString& image) {
    const ToolOutput attached = runProgram("losetup", {"--show", "-f", "--", image});
    if (attached.exitCode != 0) {
        qWarning("losetup failed: %s", qPrintable(attached.output));
        return {};
    }
    const QString device = attached.output.trimmed();
    devices_ << device;
    return device;
}

QString LoopDisks::mount(const QString& device, const QString& dirName, const QStringList& options) {
    const QString mountPoint = path(dirName);
    if (!QDir().mkpath(mountPoint)) return {};
    QStringList arguments;
    if (!options.isEmpty()) arguments << "-o" << options.join(',');
    arguments << "--" << device << mountPoint;
    const ToolOutput mounted = runProgram("mount", arguments);
    if (mounted.exitCode != 0) {
        qWarning("mount failed: %s", qPrintable(mounted.output));
        return {};
    }
    mounts_ << mountPoint;
    // A bind mount of a folder holds the device of the mount the folder lies in.
    QString holds = device;
    if (options.contains("bind"))
        for (auto it = deviceOf_.cbegin(); it != deviceOf_.cend(); ++it)
            if (device == it.key() || device.startsWith(it.key() + "/")) holds = it.value();
    deviceOf_[mountPoint] = holds;
    return mountPoint;
}

bool LoopDisks::unmount(const QString& mountPoint) {
    if (runProgram("umount", {"--", mountPoint}).exitCode != 0) return false;
    mounts_.removeAll(mountPoint);
    const QString device = deviceOf_.take(mountPoint);
    if (device.isEmpty() || deviceOf_.values().contains(device)) return true;
    // Another process's mount namespace (another test's, made while this
    // filesystem was mounted) holds a copy of the mount, and the filesystem
    // lives on until that namespace lets go: what a test does to the device
    // next (a check, damage, a remount that must read it afresh) waits for the
    // filesystem's end. The namespaces the tests make let go within seconds.
    QElapsedTimer waited;
    waited.start();
    while (!released(device)) {
        if (waited.elapsed() > 30000) {
            qWarning("%s is still in use 30 s after its unmount from %s; mounted in the namespace of: %s",
                     qPrintable(device), qPrintable(mountPoint), qPrintable(holdersOf(device).join(", ")));
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

bool LoopDisks::detach(const QString& device) {
    if (runProgram("losetup", {"-d", device}).exitCode != 0) return false;
    devices_.removeAll(device);
    return true;
}

QByteArray LoopDisks::checksum(const QString& image) {
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}
