// Root inside users' trees: the engine on loop filesystems where a user
// without rights (uid 65534) owns folders and files, swaps them while the
// engine walks, makes FIFOs, takes leases, mounts a FUSE server that never
// answers, builds a tree deeper than any stack, names mounts with terminal
// codes and reads everything it can read afterwards. Each test shows that the
// user steers nothing the root engine does and learns no private name.

#include "DiskContents.h"
#include "EngineProcess.h"
#include "LoopDisks.h"
#include "OtherUserStage.h"
#include "TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = OtherUserId;
const QStringList kExt4 = {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
const QStringList kBtrfs = {"mkfs.btrfs", "-q", "-f"};

QStringList mkfsFor(const QString& type) { return type == "btrfs" ? kBtrfs : kExt4; }
int imageSizeFor(const QString& type) { return type == "btrfs" ? 256 : 128; }

QStringList asNobody(const QStringList& command) { return asOtherUser(command.first(), command.mid(1)); }

// Runs a command as the user without rights.
ToolOutput nobody(const QStringList& command) { return runProgram("setpriv", asNobody(command)); }

bool giveToNobody(const QString& path) { return ::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0; }

bool makeFolder(const QString& path, mode_t mode, bool nobodysOwn) {
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), mode) == 0 && ::chmod(name.constData(), mode) == 0 &&
           (!nobodysOwn || giveToNobody(path));
}

// The fixture's own folder, and the images in it, as the attacker finds
// them: folders passable, images unreadable (they hold every name).
void openFixtureToOthers(LoopDisks& disks) {
    ::chmod(QFile::encodeName(disks.path("")).constData(), 0755);
    for (const QString& image : QDir(disks.path("")).entryList({"*.img"}, QDir::Files))
        ::chmod(QFile::encodeName(disks.path(image)).constData(), 0600);
}

// A FUSE mount whose server never answers, not even the kernel's first
// request: every look at its root would wait for ever. Made as root with the
// kernel's own interface, as fusermount makes one for a user.
class UnansweringFuse {
public:
    bool mount(const QString& path, QString& error) {
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            error = "no /dev/fuse: " + QString::fromUtf8(std::strerror(errno));
            return false;
        }
        const QByteArray options =
            QString("fd=%1,rootmode=40000,user_id=%2,group_id=%2").arg(fd_).arg(kNobody).toUtf8();
        path_ = QFile::encodeName(path);
        if (::mount("tidewick-test", path_.constData(), "fuse.tidewick-test", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            error = "FUSE mount refused: " + QString::fromUtf8(std::strerror(errno));
            path_.clear();
            return false;
        }
        return true;
    }
    ~UnansweringFuse() {
        // Closing the device ends the connection: whatever waits on it is let go.
        if (fd_ >= 0) ::close(fd_);
        if (!path_.isEmpty()) ::umount2(path_.constData(), MNT_DETACH);
    }

private:
    int fd_ = -1;
    QByteArray path_;
};

// A write lease on one of the user's files, held by the user until the end.
class LeaseHolder {
public:
    bool hold(const QString& path) {
        const QString script =
            "import fcntl, os, signal, sys, time\n"
            "signal.signal(signal.SIGIO, signal.SIG_IGN)  # a lease break asks; it is not answered\n"
            "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
            "fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)\n"
            "print('held', flush=True)\n"
            "time.sleep(600)\n";
        process_.start("setpriv", asNobody({"/usr/bin/python3", "-c", script, path}));
        if (!process_.waitForStarted(10000)) return false;
        QElapsedTimer waited;
        waited.start();
        while (!output_.contains("held") && waited.elapsed() < 10000 && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(200);
            output_ += process_.readAll();
        }
        return output_.contains("held");
    }
    QString output() const { return QString::fromUtf8(output_); }
    ~LeaseHolder() {
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
    QByteArray output_;
};

// Watches /proc/locks while a run goes on for a process that waits for the
// lease on a file to break: the kernel lists it as a "-> LEASE  BREAKER" line
// under the lease. The holder never answers, so such a waiter would wait the
// kernel's whole lease-break-time (45 s).
class LeaseWaitWatch {
public:
    explicit LeaseWaitWatch(const QString& path) {
        struct stat status {};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0) return;
        key_ = QString::asprintf(" %02x:%02x:%llu ", major(status.st_dev), minor(status.st_dev),
                                 static_cast<unsigned long long>(status.st_ino))
                   .toLatin1();
        thread_ = std::thread([this] {
            while (!stop_) {
                look();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~LeaseWaitWatch() { stop(); }
    // Ends the watch.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool leaseSeen() const { return leaseSeen_; }
    bool waiterSeen() const { return waiterSeen_; }

private:
    void look() {
        QFile locks("/proc/locks");
        if (!locks.open(QIODevice::ReadOnly)) return;
        bool underTheLease = false;
        for (const QByteArray& line : locks.readAll().split('\n')) {
            if (!line.contains(" -> ")) {
                underTheLease = line.contains(" LEASE ") && line.contains(key_);
                if (underTheLease) leaseSeen_ = true;
            } else if (underTheLease && line.contains(" BREAKER ")) {
                waiterSeen_ = true;
            }
        }
    }

    QByteArray key_;  // " major:minor:inode " as /proc/locks gives it
    std::thread thread_;
    std::atomic<bool> stop_ = false, leaseSeen_ = false, waiterSeen_ = false;
};

// A mount the test makes with the kernel's call, for names no QString keeps.
class RawMount {
public:
    bool mount(const QByteArray& device, const QByteArray& path) {
        if (::mkdir(path.constData(), 0755) != 0) return false;
        if (::mount(device.constData(), path.constData(), "ext4", 0, nullptr) != 0) return false;
        path_ = path;
        return true;
    }
    ~RawMount() {
        if (path_.isEmpty()) return;
        for (int attempt = 0; attempt < 20 && ::umount2(path_.constData(), 0) != 0; ++attempt) QThread::msleep(100);
        ::umount2(path_.constData(), MNT_DETACH);
        ::rmdir(path_.constData());
    }

private:
    QByteArray path_;
};

QString stateFile(const QString& stateDir, const QString& uuid) { return stateDir + "/fs-" + uuid + ".state"; }

mode_t modeOf(const QString& path, uid_t* owner = nullptr) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    if (owner) *owner = info.st_uid;
    return info.st_mode & 07777;
}

}  // namespace

class TestUsersTrees : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        REQUIRE_LOOP_DEVICES();
        if (runProgram("setpriv", asNobody({"true"})).exitCode != 0) QSKIP("setpriv cannot run a command as uid 65534");
    }

    // The user swaps a folder of theirs for a link to an excluded filesystem
    // after the scan has chosen the file in it and before it is acted on.
    void swappedFolderLeadsNowhere_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("ext4") << "ext4";
        QTest::newRow("btrfs") << "btrfs";
    }

    void swappedFolderLeadsNowhere() {
        QFETCH(QString, type);
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("kept.img", imageSizeFor(type), mkfsFor(type)));
        const QString excludedImage = disks.makeImage("excluded.img", imageSizeFor(type), mkfsFor(type));
        const QString excludedDevice = disks.attach(excludedImage);
        QVERIFY(!device.isEmpty() && !excludedDevice.isEmpty());
        const QString kept = disks.mount(device, "kept", {"nodiscard"});
        const QString excluded = disks.mount(excludedDevice, "excluded", {"noatime", "nodiscard"});
        QVERIFY(!kept.isEmpty() && !excluded.isEmpty());
        openFixtureToOthers(disks);

        // The user's own folder and file, on the filesystem the engine maintains.
        QVERIFY(makeFolder(kept + "/home", 0755, false));
        QVERIFY(makeFolder(kept + "/home/attacker", 0755, true));
        QVERIFY(makeFolder(kept + "/home/attacker/dir", 0755, true));
        QVERIFY(makeFragmentedFile(kept + "/home/attacker/dir/big", 1000));
        QVERIFY(giveToNobody(kept + "/home/attacker/dir/big"));
        // Root's own file of the same name on the excluded filesystem.
        QVERIFY(makeFolder(excluded + "/secret", 0700, false));
        QVERIFY(makeFragmentedFile(excluded + "/secret/big", 1000));
        QVERIFY(::chmod(QFile::encodeName(excluded + "/secret/big").constData(), 0600) == 0);
        const int secretExtents = extentCount(excluded + "/secret/big");
        QVERIFY(secretExtents > 500);
        QVERIFY(syncFilesystems({kept, excluded}));
        const QByteArray excludedBefore = LoopDisks::checksum(excludedImage);

        const QString pause = disks.path("pause");
        QVERIFY(QFile(pause).open(QIODevice::WriteOnly));
        const QString config =
            writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                              {"include = " + kept, "treat-as = " + kept + " hdd", "exclude = " + excluded});
        QProcess engine;
        setUpEngine(engine, config);
        QProcessEnvironment environment = engine.processEnvironment();
        // The files are scanned from the filesystem's tables and opened by
        // their handles: the race is run between the scan and the open of the user's file.
        struct stat big {};
        QVERIFY(::stat(QFile::encodeName(kept + "/home/attacker/dir/big").constData(), &big) == 0);
        environment.insert("TIDEWICK_TEST_WALK_PAUSE_AT", QString::number(big.st_ino));
        environment.insert("TIDEWICK_TEST_WALK_PAUSE_FILE", pause);
        engine.setProcessEnvironment(environment);
        engine.setArguments({"defrag", "/ALL", "/U", "/NOPROMPT"});
        engine.start();
        QVERIFY(engine.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(pause + ".reached") && waited.elapsed() < 60000 && engine.state() == QProcess::Running)
            QThread::msleep(20);
        QVERIFY2(QFile::exists(pause + ".reached"), "the engine never came to the user's file");

        // The race, won at the worst moment for the engine.
        const QString folder = kept + "/home/attacker/dir";
        QCOMPARE(nobody({"mv", "--", folder, folder + ".old"}).exitCode, 0);
        QCOMPARE(nobody({"ln", "-s", "--", excluded + "/secret", folder}).exitCode, 0);
        QVERIFY(QFile::remove(pause));

        QVERIFY(engine.waitForFinished(120000));
        const QString output = QString::fromUtf8(engine.readAllStandardOutput());
        QVERIFY2(engine.exitCode() == 0, qPrintable(output + engine.readAllStandardError()));
        QVERIFY2(output.contains(kept + ": defragment done ("), qPrintable(output));
        QVERIFY2(output.contains(excluded + ": skipped (excluded by the config)"), qPrintable(output));
        // Nothing on the excluded filesystem moved, not one byte of its image changed.
        QCOMPARE(extentCount(excluded + "/secret/big"), secretExtents);
        QVERIFY(syncFilesystems({kept, excluded}));
        QCOMPARE(LoopDisks::checksum(excludedImage), excludedBefore);
        // What the engine did, it did to the user's own file, by its handle.
        QVERIFY2(extentCount(folder + ".old/big") < 10, qPrintable(QString::number(extentCount(folder + ".old/big"))));
    }

    // Between the scan that chose a file and its move, the file is replaced:
    // under its name by another file (another inode), or in its inode by a new
    // file (a new generation). Opened by its handle, the file the scan chose
    // is no more, and nothing is moved.
    void fileReplacedAfterTheScanIsNotMoved_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("sameInode");
        QTest::newRow("ext4, same name, another inode") << "ext4" << false;
        QTest::newRow("ext4, same inode, new generation") << "ext4" << true;
        QTest::newRow("btrfs, same name, another inode") << "btrfs" << false;
    }

    void fileReplacedAfterTheScanIsNotMoved() {
        QFETCH(QString, type);
        QFETCH(bool, sameInode);
        LoopDisks disks;
        // Without metadata checksums, which the generation seeds, so that the test can give the inode a new one.
        const QStringList mkfs =
            type == "btrfs" ? kBtrfs
                            : QStringList{"mkfs.ext4", "-q", "-F", "-O", "^metadata_csum", "-E", "lazy_itable_init=0"};
        const QString device = disks.attach(disks.makeImage("fs.img", imageSizeFor(type), mkfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "fs", {"nodiscard"});
        QVERIFY(!mountPoint.isEmpty());
        const QString victim = mountPoint + "/victim";
        QVERIFY(makeFragmentedFile(victim, 1000));
        struct stat chosen {};
        QVERIFY(::stat(QFile::encodeName(victim).constData(), &chosen) == 0);
        const QString pause = disks.path("pause");
        QVERIFY(QFile(pause).open(QIODevice::WriteOnly));
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        QProcess engine;
        setUpEngine(engine, config);
        QProcessEnvironment environment = engine.processEnvironment();
        environment.insert("TIDEWICK_TEST_WALK_PAUSE_AT", QString::number(chosen.st_ino));
        environment.insert("TIDEWICK_TEST_WALK_PAUSE_FILE", pause);
        engine.setProcessEnvironment(environment);
        engine.setArguments({"defrag", "/ALL", "/U", "/NOPROMPT"});
        engine.start();
        QVERIFY(engine.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(pause + ".reached") && waited.elapsed() < 60000 && engine.state() == QProcess::Running)
            QThread::msleep(20);
        QVERIFY2(QFile::exists(pause + ".reached"), "the engine never came to the file");

        if (sameInode) {
            const int fd = ::open(QFile::encodeName(victim).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            int generation = 0;
            QVERIFY(::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0);
            ++generation;
            QVERIFY2(::ioctl(fd, FS_IOC_SETVERSION, &generation) == 0, std::strerror(errno));
            ::close(fd);
        } else {
            QVERIFY(makeFragmentedFile(mountPoint + "/replacement", 1000));
            QVERIFY(::rename(QFile::encodeName(mountPoint + "/replacement").constData(),
                             QFile::encodeName(victim).constData()) == 0);
        }
        QVERIFY(syncFilesystem(mountPoint));
        // In pieces either way (a file made in the holes another left lies in fewer): one the engine would move.
        const int extents = extentCount(victim);
        QVERIFY2(extents > 50, qPrintable(QString::number(extents)));
        QVERIFY(QFile::remove(pause));

        QVERIFY(engine.waitForFinished(120000));
        const QString output = QString::fromUtf8(engine.readAllStandardOutput());
        QVERIFY2(engine.exitCode() == 0, qPrintable(output + engine.readAllStandardError()));
        QVERIFY2(output.contains(mountPoint + ": defragment done (fragmentation ") &&
                     output.contains(", 0 files defragmented, extents 0 -> 0"),
                 qPrintable(output));
        QCOMPARE(extentCount(victim), extents);
    }

    // A FIFO, a leased file and a FUSE mount that never answers, all inside
    // the user's folder: the run ends, in seconds, with its lines.
    void blockingNamesGiveABoundedRun() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 128, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        openFixtureToOthers(disks);
        const QString home = mountPoint + "/attacker";
        QVERIFY(makeFolder(home, 0755, true));
        QVERIFY(makeFragmentedFile(home + "/plain", 1000));
        QVERIFY(makeFragmentedFile(home + "/leased", 1000));
        QVERIFY(giveToNobody(home + "/leased"));
        QCOMPARE(nobody({"mkfifo", "--", home + "/pipe"}).exitCode, 0);
        QCOMPARE(nobody({"mkdir", "--", home + "/fuse"}).exitCode, 0);
        UnansweringFuse fuse;
        QString error;
        if (!fuse.mount(home + "/fuse", error)) QSKIP(qPrintable(error));
        LeaseHolder lease;
        QVERIFY2(lease.hold(home + "/leased"), qPrintable(lease.output()));

        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        QElapsedTimer timer;
        timer.start();
        LeaseWaitWatch watch(home + "/leased");
        // A look at the FUSE root would never end: the run ending at all shows there was none. Its own time
        // is the defragmentation's, on a loop disk as fast as the machine's load lets it be, so the bound
        // only tells a hang from a run.
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"}, 180000);
        watch.stop();
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        // A leased open would have waited 45 s for the break: nothing waited at all.
        QVERIFY(watch.leaseSeen());
        QVERIFY2(!watch.waiterSeen(),
                 qPrintable(QString("a wait for the lease to break, in a run of %1 ms").arg(timer.elapsed())));
        const auto done =
            QRegularExpression(QRegularExpression::escape(mountPoint) +
                               R"(: defragment done \(fragmentation \d+% -> \d+%, 1 file defragmented)"
                               R"(.*1 file in use left alone)")
                .match(run.text());
        QVERIFY2(done.hasMatch(), qPrintable(run.linesStartingWith(mountPoint).join('\n')));
        QVERIFY(run.lines.last().startsWith("Summary: "));
        QVERIFY(extentCount(home + "/plain") < 10);
    }

    // 150,000 folders in one another, in a mount the pinned walk reads: it
    // goes as deep as its limit, counts what it left, and the run ends with
    // its summary.
    void deepTreeGivesTheSummary() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("btrfs.img", 512, kBtrfs));
        QVERIFY(!device.isEmpty());
        const QString whole = disks.mount(device, "whole", {"nodiscard"});
        QVERIFY(!whole.isEmpty());
        // A folder below the filesystem's root, mounted alone: its files are walked, not read from the tree.
        QVERIFY(QDir().mkpath(whole + "/tree"));
        int folder = ::open(QFile::encodeName(whole + "/tree").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        for (int level = 0; level < 150000 && folder >= 0; ++level) {
            if (::mkdirat(folder, "d", 0755) != 0) break;
            const int inner = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = inner;
        }
        QVERIFY(folder >= 0);
        ::close(folder);
        QVERIFY(makeFragmentedFile(whole + "/tree/fragmented", 1000));
        const QString mountPoint = disks.mount(whole + "/tree", "deep", {"bind"});
        QVERIFY(!mountPoint.isEmpty());
        QVERIFY(disks.unmount(whole));

        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"}, 180000);
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(run.text().contains(mountPoint +
                                     ": defragment done (fragmentation 100% -> 0%, 1 file defragmented, extents ") &&
                     run.text().contains(", 1 folder too deep to walk left alone)"),
                 qPrintable(run.linesStartingWith(mountPoint).join('\n')));
        QVERIFY(run.lines.last().startsWith("Summary: 1 done, "));
        QVERIFY(extentCount(mountPoint + "/fragmented") < 10);
    }

    // Everything uid 65534 can read after a check and an optimisation with
    // details: no name from below the mount point, and no lock it can hold.
    void othersReadNoPrivateNameAndHoldNoLock() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 128, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "home");
        QVERIFY(!mountPoint.isEmpty());
        openFixtureToOthers(disks);
        QVERIFY(makeFolder(mountPoint + "/bob", 0700, false));
        QVERIFY(makeFolder(mountPoint + "/bob/Private", 0700, false));
        const QString secretName = "offer-letter-acme-2026.pdf";
        QVERIFY(makeFragmentedFile(mountPoint + "/bob/Private/" + secretName, 1500));
        const QString uuid = uuidOf(device);
        QVERIFY(!uuid.isEmpty());

        // What an older engine left, or a user made: a lock others may open,
        // in a folder others may enter, and one in the state folder itself.
        const QString stateDir = disks.path("state");
        QVERIFY(makeFolder(stateDir, 0755, false));
        QVERIFY(makeFolder(stateDir + "/private", 0755, true));
        const QString lock = stateDir + "/private/fs-" + uuid + ".lock";
        QVERIFY(QFile(lock).open(QIODevice::WriteOnly));
        QVERIFY(::chmod(QFile::encodeName(lock).constData(), 0666) == 0 && giveToNobody(lock));
        const QString oldLock = stateDir + "/fs-" + uuid + ".lock";
        QVERIFY(QFile(oldLock).open(QIODevice::WriteOnly));
        QVERIFY(::chmod(QFile::encodeName(oldLock).constData(), 0644) == 0);
        QProcess holder;
        holder.start("setpriv", asNobody({"flock", "--shared", "--", oldLock, "sleep", "120"}));
        QVERIFY(holder.waitForStarted());
        // The old lock held before the engines run, however long setpriv and flock take to start.
        QVERIFY2(waitFor([&] { return lockHeld(oldLock); }, 20000), "the holder never took the old lock");

        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir,
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        QString printed;
        for (const QStringList& arguments :
             {QStringList{"--report", disks.path("check.log"), "scandskw", "/A", "/N"},
              QStringList{"--report", disks.path("defrag.log"), "defrag", "/ALL", "/U", "/DETAILED", "/NOPROMPT"}}) {
            const EngineRun run = runEngine(config, arguments);
            QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
            QVERIFY2(!run.text().contains("another engine"), qPrintable(run.text()));
            printed += run.text();
        }
        holder.kill();
        holder.waitForFinished();
        QVERIFY2(printed.contains(mountPoint + ": defragment done (fragmentation "), qPrintable(printed));
        QVERIFY2(!printed.contains(secretName) && !printed.contains("Private"), qPrintable(printed));

        // The locks are root's alone, mended where they were not.
        uid_t owner = 1;
        QCOMPARE(modeOf(stateDir + "/private", &owner), mode_t(0700));
        QCOMPARE(owner, uid_t(0));
        QCOMPARE(modeOf(lock, &owner), mode_t(0600));
        QCOMPARE(owner, uid_t(0));
        QVERIFY(nobody({"flock", "--nonblock", "--shared", "--", lock, "true"}).exitCode != 0);

        // All that uid 65534 can read in the fixture, the state and the reports included.
        const ToolOutput found =
            nobody({"grep", "-r", "-l", "-a", "-s", "-F", "-e", secretName, "-e", "Private", "--", disks.path("")});
        QVERIFY2(found.output.trimmed().isEmpty(), qPrintable(found.output));
        QVERIFY(QFile::exists(disks.path("defrag.log")));
        QCOMPARE(nobody({"cat", "--", disks.path("defrag.log"), stateFile(stateDir, uuid)}).exitCode, 0);
    }

    // Mount points with C1 controls, bidi controls and bytes that are no
    // UTF-8 reach no terminal as they are: the plan prints them escaped.
    void hostileMountNamesComeOutEscaped() {
        LoopDisks disks;
        const QString first = disks.attach(disks.makeImage("a.img", 128, kExt4));
        const QString second = disks.attach(disks.makeImage("b.img", 128, kExt4));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        const QByteArray base = QFile::encodeName(disks.path(""));
        const QByteArray csi = base +
                               "/c1-\xc2\x9b"
                               "2J-osc\xc2\x9d"
                               "0;t\xc2\x9c-bidi\xe2\x80\xae"
                               "fdp.exe";
        const QByteArray invalid = base + "/bad-\xff\xfe-\xe2\x80";
        RawMount a, b;
        QVERIFY(a.mount(QFile::encodeName(first), csi));
        QVERIFY(b.mount(QFile::encodeName(second), invalid));

        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + first, "include = " + second});
        QProcess engine;
        setUpEngine(engine, config);
        engine.setArguments({"scandskw", "/A", "/N", "--plan"});
        engine.start();
        QVERIFY(engine.waitForFinished(60000));
        QCOMPARE(engine.exitCode(), 0);
        const QByteArray output = engine.readAllStandardOutput();
        for (const char* raw : {"\xc2\x9b", "\xc2\x9d", "\xc2\x9c", "\xe2\x80\xae", "\xff", "\xfe"})
            QVERIFY2(!output.contains(raw), output.constData());
        QVERIFY2(output.contains(base + "/c1-\\302\\2332J-osc\\302\\2350;t\\302\\234-bidi\\342\\200\\256fdp.exe: "),
                 output.constData());
        QVERIFY2(output.contains(base + "/bad-\\377\\376-\\342\\200: "), output.constData());
    }

    // A state file with a number too big for its field: a clear line, that
    // part of the state unknown, and the run goes on.
    void hugeStateNumberGivesItsLine() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 128, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "ssd");
        QVERIFY(!mountPoint.isEmpty());
        const QString uuid = uuidOf(device);
        const QString stateDir = disks.path("state");
        QVERIFY(QDir().mkpath(stateDir));
        QFile state(stateFile(stateDir, uuid));
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write("last-trim = 9999999999999999999\nproblem-found = no\n");
        state.close();

        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir,
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " ssd"});
        const EngineRun plan = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT", "--plan"});
        QVERIFY2(plan.exitCode == 0, qPrintable(plan.text() + plan.errors));
        QVERIFY2(plan.errors.contains("tidewick-disks: " + stateFile(stateDir, uuid) +
                                      ": line 1: last-trim is not a time the engine can read; that part of its state "
                                      "is taken as unknown"),
                 qPrintable(plan.errors));
        QVERIFY2(plan.text().contains(mountPoint + ": trim would run ("), qPrintable(plan.text()));
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(run.text().contains(mountPoint + ": trim done ("), qPrintable(run.text()));
        QVERIFY(run.lines.last().startsWith("Summary: "));
    }

    // xfs_fsr copies each file it rewrites into "<mount point>/.fsr/agN":
    // it runs only where those folders are root's alone and nobody else can
    // swap them.
    void xfsFsrTemporaryFoldersAreRootsAlone_data() {
        QTest::addColumn<int>("rootMode");
        QTest::addColumn<bool>("usersFsr");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root's folders") << 0755 << false << "defragment done (fragmentation ";
        QTest::newRow("users write the mount point's folder")
            << 0777 << false
            << "defragment skipped (users can write the mount point's folder, where xfs_fsr keeps its temporary "
               "copies)";
        QTest::newRow("a user's .fsr under a sticky folder")
            << 01777 << true
            << "defragment skipped (xfs_fsr's folder .fsr in the mount point is not a folder of root's alone (0700))";
    }

    void xfsFsrTemporaryFoldersAreRootsAlone() {
        QFETCH(int, rootMode);
        QFETCH(bool, usersFsr);
        QFETCH(QString, expected);
        LoopDisks disks;
        const QString device =
            disks.attach(disks.makeImage("xfs.img", 300, {"mkfs.xfs", "-q", "-f", "-m", "reflink=0"}));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "xfs");
        QVERIFY(!mountPoint.isEmpty());
        openFixtureToOthers(disks);
        QVERIFY(makeFolder(mountPoint + "/root-only", 0700, false));
        QVERIFY(makeFragmentedFile(mountPoint + "/root-only/secret", 400));
        QVERIFY(::chmod(QFile::encodeName(mountPoint + "/root-only/secret").constData(), 0600) == 0);
        QVERIFY(::chmod(QFile::encodeName(mountPoint).constData(), mode_t(rootMode)) == 0);
        if (usersFsr) QCOMPARE(nobody({"mkdir", "-m", "0777", "--", mountPoint + "/.fsr"}).exitCode, 0);
        const int before = extentCount(mountPoint + "/root-only/secret");

        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(run.text().contains(mountPoint + ": " + expected),
                 qPrintable(run.linesStartingWith(mountPoint).join('\n')));
        const bool ran = expected.contains("done");
        const int after = extentCount(mountPoint + "/root-only/secret");
        QVERIFY2(ran ? after < 10 : after == before, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
        // Whatever xfs_fsr left of its folder is root's alone; a user's is as the user made it, and empty.
        uid_t owner = 1;
        const mode_t mode = modeOf(mountPoint + "/.fsr", &owner);
        if (usersFsr)
            QVERIFY(QDir(mountPoint + "/.fsr").isEmpty());
        else if (mode)
            QVERIFY(mode == 0700 && owner == 0);
    }

    // A fixed disk named by what it holds rather than by the name it got at boot.
    void includeByUuid() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 128, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "data");
        QVERIFY(!mountPoint.isEmpty());
        const QString uuid = uuidOf(device);
        QVERIFY(!uuid.isEmpty());
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = UUID=" + uuid, "treat-as = " + mountPoint + " hdd"});
        const EngineRun plan = runEngine(config, {"scandskw", "/A", "/N", "--plan"});
        QVERIFY2(plan.exitCode == 0, qPrintable(plan.text() + plan.errors));
        QCOMPARE(plan.linesStartingWith(mountPoint + ": "),
                 QStringList{mountPoint + ": error record would run (read at every check)"});
        const EngineRun check = runEngine(config, {"scandskw", "/A", "/N"});
        QCOMPARE(check.exitCode, 0);
        QVERIFY(check.text().contains(mountPoint + ": error record done (no errors recorded)"));
    }
};

QTEST_GUILESS_MAIN(TestUsersTrees)
#include "test_users_trees.moc"
