// Defragmentation that nobody using the files notices, on loop images: the
// programs on the filesystem, installed or running, are never moved; a move
// never takes the filesystem below the share of free space the gate asks
// for, sampled while it works; and watchers of a folder hear of a write only
// for the files that were moved.

#include "DiskContents.h"
#include "EngineProcess.h"
#include "LoopDisks.h"
#include "Soak.h"

#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const QStringList kExt4 = {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
const QStringList kBtrfs = {"mkfs.btrfs", "-q", "-f"};
constexpr qint64 kMiB = 1024 * 1024;

const QStringList kFilesOnly = {"defrag", "/ALL", "/U", "/NOPROMPT"};

bool setMode(const QString& path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

// Overwrites the start of `path` with the program `from`, so that a
// fragmented file runs as that program.
bool copyProgramInto(const QString& from, const QString& path) {
    QFile source(from);
    QFile target(path);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::ReadWrite)) return false;
    const QByteArray program = source.readAll();
    return target.size() >= program.size() && target.write(program) == program.size() && target.flush() &&
           ::fsync(target.handle()) == 0;
}

// What a folder's watchers are told of its files: which were closed after
// writing, and which were written to or had their attributes changed.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                                            IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    bool isValid() const { return fd_ >= 0; }
    // The names closed after writing.
    QSet<QString> closedAfterWriting() {
        read();
        return closedAfterWriting_;
    }
    // The names with any event at all: closed after writing, written to, their attributes changed.
    QSet<QString> touched() {
        read();
        return touched_;
    }

private:
    void read() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) {
                    const QString name = QString::fromUtf8(event->name);
                    touched_ << name;
                    if (event->mask & IN_CLOSE_WRITE) closedAfterWriting_ << name;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd_ = -1;
    QSet<QString> closedAfterWriting_, touched_;
};

QString names(const QSet<QString>& set) {
    QStringList sorted = set.values();
    sorted.sort();
    return sorted.join(' ');
}

// The lowest share of free space seen, read every 2 ms while it runs.
class FreeSpaceSampler {
public:
    explicit FreeSpaceSampler(const QString& mountPoint) : mountPoint_(mountPoint) {
        thread_ = std::thread([this] {
            while (!done_) {
                const double share = freeShare(mountPoint_);
                if (share < lowest_) lowest_ = share;
                ++samples_;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~FreeSpaceSampler() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double lowest() const { return lowest_; }
    int samples() const { return samples_; }

private:
    QString mountPoint_;
    std::atomic<bool> done_ = false;
    std::atomic<double> lowest_ = 101;
    std::atomic<int> samples_ = 0;
    std::thread thread_;
};

QByteArray contentHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Runs `path` once; its exit code, or -errno when it could not start ("Text file busy").
int runOnce(const QString& path) {
    const QByteArray program = QFile::encodeName(path);
    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    pid_t pid = 0;
    if (const int error = ::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ); error != 0)
        return -error;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -errno;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A user who gives a file its execute bits while the engine moves it, and
// runs it at once: at the file's second open (by its handle, then for
// writing to move it) the bits are set, and the program is run until it
// starts. How long that took, and how often it could not start.
class MadeAProgramWhileMoving {
public:
    explicit MadeAProgramWhileMoving(const QString& path) : path_(path) {
        fd_ = ::inotify_init1(IN_CLOEXEC);
        if (fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) thread_ = std::thread([this] { work(); });
    }
    ~MadeAProgramWhileMoving() {
        wait();
        if (fd_ >= 0) ::close(fd_);
    }
    bool isValid() const { return fd_ >= 0; }
    void wait() {
        if (thread_.joinable()) thread_.join();
    }
    bool madeProgram() const { return made_; }
    qint64 msUntilItRan() const { return msUntilItRan_; }  // -1: it never ran
    int refused() const { return refused_; }

private:
    void work() {
        // The thread ends after a minute without the opens, when the engine never moved the file.
        for (int opens = 0; opens < 2;) {
            pollfd poll{fd_, POLLIN, 0};
            if (::poll(&poll, 1, 60000) <= 0) return;
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        made_ = ::chmod(QFile::encodeName(path_).constData(), 0755) == 0;
        const auto start = std::chrono::steady_clock::now();
        while (made_ && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
            const int result = runOnce(path_);
            if (result == 0) {
                msUntilItRan_ =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
                return;
            }
            ++refused_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QString path_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> made_ = false;
    std::atomic<qint64> msUntilItRan_ = -1;
    std::atomic<int> refused_ = 0;
};

QString engineConfig(LoopDisks& disks, const QString& mountPoint) {
    return writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                             {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
}

// The bytes its users may still write (f_bavail).
qint64 freeBytes(const QString& mountPoint) {
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(mountPoint).constData(), &space) != 0) return -1;
    return qint64(space.f_bavail) * qint64(space.f_frsize);
}

// The free bytes at which the filesystem stands `headroomMiB` above its 10% floor.
qint64 freeAboveFloor(const QString& mountPoint, int headroomMiB) {
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(mountPoint).constData(), &space) != 0) return -1;
    return qint64(space.f_blocks) * qint64(space.f_frsize) / 10 + headroomMiB * kMiB;
}

}  // namespace

class TestQuietMoves : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_LOOP_DEVICES(); }

    // A fragmented executable and a fragmented program being run (its
    // execute bits taken away while it runs) are left as they are and
    // counted; the plain file beside them is moved. The folder's watchers
    // hear of a write only for a file moved, and of nothing at all for the
    // executable left alone.
    void programsAreLeftAlone_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("counted");
        QTest::addColumn<bool>("runningMoved");
        QTest::addColumn<QString>("closedAfterWriting");  // the names, sorted, " " between
        // ext4 moves a file through a descriptor open for writing, which a run holds up.
        QTest::newRow("ext4") << "ext4"
                              << ", 1 file defragmented, extents " << false << "plain";
        // btrfs rewrites a file without opening it for writing, which holds
        // up no run: the program without execute bits is moved as it runs,
        // and no watcher hears of a write.
        QTest::newRow("btrfs") << "btrfs"
                               << ", 2 files defragmented, extents " << true << "";
    }

    void programsAreLeftAlone() {
        QFETCH(QString, type);
        QFETCH(QString, counted);
        QFETCH(bool, runningMoved);
        QFETCH(QString, closedAfterWriting);
        LoopDisks disks;
        const QString device =
            disks.attach(disks.makeImage("fs.img", type == "btrfs" ? 256 : 128, type == "btrfs" ? kBtrfs : kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        const QString plain = mountPoint + "/plain", program = mountPoint + "/program",
                      running = mountPoint + "/running";
        for (const QString& file : {plain, program, running}) QVERIFY(makeFragmentedFile(file, 1000));
        QVERIFY(copyProgramInto("/bin/sleep", running));
        QVERIFY(setMode(program, 0755) && setMode(running, 0755));
        QProcess runningProgram;
        runningProgram.start(running, {"600"});
        QVERIFY2(runningProgram.waitForStarted(), qPrintable(runningProgram.errorString()));
        // Run without execute bits, it is still a program the move must not hold.
        QVERIFY(setMode(running, 0644));
        QVERIFY(syncFilesystem(mountPoint));
        const int programExtents = extentCount(program), runningExtents = extentCount(running);
        const int plainExtents = extentCount(plain);
        QVERIFY2(programExtents > 100 && runningExtents > 100 && plainExtents > 100,
                 qPrintable(QString("%1 %2 %3").arg(programExtents).arg(runningExtents).arg(plainExtents)));

        FolderWatch watch(mountPoint);
        QVERIFY(watch.isValid());
        const EngineRun run = runEngine(engineConfig(disks, mountPoint), kFilesOnly);
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        const QString line = run.linesStartingWith(mountPoint + ": defragment ").join('\n');
        QVERIFY2(line.contains(counted), qPrintable(line));
        QCOMPARE(extentCount(program), programExtents);
        if (runningMoved)
            QVERIFY2(extentCount(running) < runningExtents / 10, qPrintable(QString::number(extentCount(running))));
        else
            QCOMPARE(extentCount(running), runningExtents);
        QVERIFY2(line.endsWith(type == "ext4" ? ", 2 programs left alone)" : ", 1 program left alone)"),
                 qPrintable(line));
        QVERIFY2(extentCount(plain) < plainExtents / 10, qPrintable(QString::number(extentCount(plain))));
        QCOMPARE(runningProgram.state(), QProcess::Running);
        // Closed after writing, of the folder's files: exactly those the move opened for writing, each one it
        // moved. (The donor the kernel swaps blocks with has no name; its events bear one made up, "#<inode>",
        // that no file in the folder has.)
        QSet<QString> written = watch.closedAfterWriting();
        written.removeIf([&](const QString& name) { return !QFileInfo::exists(mountPoint + '/' + name); });
        QCOMPARE(names(written), closedAfterWriting);
        // The executable left alone: no write, no change of its attributes, nothing a watcher hears of.
        QVERIFY2(!watch.touched().contains("program"), qPrintable(names(watch.touched())));
        if (!runningMoved) QVERIFY2(!watch.touched().contains("running"), qPrintable(names(watch.touched())));
        runningProgram.kill();
        runningProgram.waitForFinished();
    }

    // A file that gains its execute bits while ext4 moves it (the move holds
    // it open for writing, and it could not be run meanwhile) is let go
    // before the next call of the move: it runs within moments, not after its
    // whole move, and is counted as a program left alone, its content as it was.
    void fileMadeAProgramWhileMovingIsLetGo() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 256, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        const QString tool = mountPoint + "/tool";
        // 64 MiB in pieces of one block: its whole move takes seconds.
        QVERIFY(makeFragmentedFile(tool, 16384));
        QVERIFY(copyProgramInto("/bin/true", tool));
        QVERIFY(syncFilesystem(mountPoint));
        const QByteArray content = contentHash(tool);
        const int extents = extentCount(tool);
        QVERIFY2(extents > 10000, qPrintable(QString::number(extents)));

        MadeAProgramWhileMoving user(tool);
        QVERIFY(user.isValid());
        const EngineRun run = runEngine(engineConfig(disks, mountPoint), kFilesOnly);
        user.wait();
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(user.madeProgram(), "the engine never opened the file to move it");
        // One call of the move at most: a megabyte's, where the whole file's takes seconds.
        QVERIFY2(user.msUntilItRan() >= 0 && user.msUntilItRan() < 5000,
                 qPrintable(QString("ran after %1 ms, refused %2 times").arg(user.msUntilItRan()).arg(user.refused())));
        const QString line = run.linesStartingWith(mountPoint + ": defragment ").join('\n');
        QVERIFY2(line.contains(", 0 files defragmented, ") && line.endsWith(", 1 program left alone)"),
                 qPrintable(line));
        QVERIFY2(extentCount(tool) > extents / 2, qPrintable(QString::number(extentCount(tool))));
        QCOMPARE(contentHash(tool), content);
        QCOMPARE(runOnce(tool), 0);
    }

    // A move takes new space a piece at a time, each only while the
    // filesystem keeps 10% free after it: a large file whose whole copy would
    // go below is moved in pieces; one whose first piece would is left, and
    // the smaller file after it is moved. Free space sampled every 2 ms.
    void floorHoldsDuringAMove_data() {
        QTest::addColumn<int>("largeBlocks");  // 4 KiB blocks, each its own extent
        QTest::addColumn<int>("smallBlocks");
        QTest::addColumn<int>("headroomMiB");  // free space above the floor when the run starts
        QTest::addColumn<bool>("largeMoved");
        // The 16 MiB file, one piece, leaves 8 MiB above the floor.
        QTest::newRow("moved with room to spare") << 4096 << 0 << 24 << true;
        // Its piece would go 8 MiB below the floor; the 4 MiB file after it fits.
        QTest::newRow("left for want of space") << 4096 << 1024 << 8 << false;
        // 200 MiB whole would go 32 MiB below the floor; 128 MiB pieces stay 40 MiB above it. Moving
        // 200 MiB takes minutes on a loaded machine: under `make soak` only.
        if (soakFactor() > 1) QTest::newRow("moved in pieces") << 51200 << 0 << 168 << true;
    }

    void floorHoldsDuringAMove() {
        QFETCH(int, largeBlocks);
        QFETCH(int, smallBlocks);
        QFETCH(int, headroomMiB);
        QFETCH(bool, largeMoved);
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 1024, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        const QString large = mountPoint + "/large", small = mountPoint + "/small";
        // In 64 KiB extents: as fragmented as the floor needs, and quick to make.
        QVERIFY(makeFileInPieces(large, largeBlocks, 16));
        if (smallBlocks) QVERIFY(makeFileInPieces(small, smallBlocks, 16));
        QVERIFY(fillUntilFree(mountPoint, "filler", freeAboveFloor(mountPoint, headroomMiB)));
        const double startShare = freeShare(mountPoint);
        QVERIFY2(startShare > 10 && startShare < 40, qPrintable(QString::number(startShare)));
        const int largeExtents = extentCount(large);
        const int smallExtents = smallBlocks ? extentCount(small) : 0;

        FreeSpaceSampler sampler(mountPoint);
        const EngineRun run = runEngine(engineConfig(disks, mountPoint), kFilesOnly, 900000);
        sampler.stop();
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(sampler.samples() > 10, qPrintable(QString::number(sampler.samples())));
        QVERIFY2(sampler.lowest() >= 10, qPrintable(QString("lowest %1% free").arg(sampler.lowest())));
        const QString line = run.linesStartingWith(mountPoint + ": defragment ").join('\n');
        if (largeMoved) {
            QVERIFY2(extentCount(large) < largeExtents / 2,
                     qPrintable(QString("%1 -> %2").arg(largeExtents).arg(extentCount(large))));
            QVERIFY2(line.contains(", 1 file defragmented, extents ") && !line.contains("not enough free space"),
                     qPrintable(line));
        } else {
            QCOMPARE(extentCount(large), largeExtents);
            QVERIFY2(extentCount(small) < smallExtents / 10, qPrintable(QString::number(extentCount(small))));
            QVERIFY2(line.contains(", 1 file defragmented, extents ") &&
                         line.contains(", 1 file left: not enough free space to move it without going below 10%"),
                     qPrintable(line));
        }
        QVERIFY(disks.unmount(mountPoint));
        const ToolOutput fsck = runProgram("e2fsck", {"-f", "-n", "--", device});
        QVERIFY2(fsck.exitCode == 0, qPrintable(fsck.output));
    }

    // btrfs frees a rewritten file's old extents only when it commits, and
    // fstatvfs shows them free until then: what the step rewrote since the
    // last commit counts as taken, and a file the floor would leave costs a
    // commit (syncfs on the file's handle) only after something was
    // rewritten, never when the first file already does not fit.
    void btrfsCountsWhatItRewroteUntilACommit_data() {
        QTest::addColumn<int>("blocks");       // of each file, "first" then "second", 4 KiB each
        QTest::addColumn<bool>("second");      // whether there is a second file
        QTest::addColumn<int>("headroomMiB");  // free space above the floor when the run starts
        QTest::addColumn<QString>("counted");
        QTest::addColumn<QString>("committedOn");  // the file with a commit on its handle, or ""
        // Its 16 MiB would go 8 MiB below the floor.
        QTest::newRow("the first file does not fit")
            << 4096 << false << 8 << "1 file left: not enough free space to move it without going below 10%"
            << "";
        // Each 48 MiB leaves 24 MiB above the floor, both together would go 24 MiB below it until a commit.
        QTest::newRow("the second fits after a commit") << 12288 << true << 72 << ", 2 files defragmented, extents "
                                                        << "second";
    }

    void btrfsCountsWhatItRewroteUntilACommit() {
        QFETCH(int, blocks);
        QFETCH(bool, second);
        QFETCH(int, headroomMiB);
        QFETCH(QString, counted);
        QFETCH(QString, committedOn);
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("btrfs.img", 512, kBtrfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        QStringList files{"first"};
        if (second) files << "second";
        QMap<QString, int> extents;
        for (const QString& name : files) QVERIFY(makeFileInPieces(mountPoint + '/' + name, blocks, 16));
        QVERIFY(fillUntilFree(mountPoint, "filler", freeAboveFloor(mountPoint, headroomMiB)));
        for (const QString& name : files) extents[name] = extentCount(mountPoint + '/' + name);
        const QString trace = disks.path("syncfs.trace");
        const EngineRun run = runEngineTraced(engineConfig(disks, mountPoint), kFilesOnly, trace, "syncfs");
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(run.linesStartingWith(mountPoint + ": defragment ").join('\n').contains(counted),
                 qPrintable(run.text()));
        for (const QString& name : files) {
            const int now = extentCount(mountPoint + '/' + name);
            if (counted.contains("defragmented"))
                QVERIFY2(now < extents[name] / 2,
                         qPrintable(QString("%1: %2 -> %3").arg(name).arg(extents[name]).arg(now)));
            else
                QCOMPARE(now, extents[name]);
        }
        QFile log(trace);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList onFiles =
            QString::fromUtf8(log.readAll()).split('\n').filter("syncfs(").filter(mountPoint + '/');
        QStringList expected;
        if (!committedOn.isEmpty()) expected = onFiles.filter(mountPoint + '/' + committedOn + '>');
        QVERIFY2(onFiles.size() == expected.size() && (committedOn.isEmpty() || expected.size() == 1),
                 qPrintable(onFiles.join('\n')));
    }

    // xfs_fsr copies a file whole before it lets the old go: it runs only
    // while the largest file it may rewrite leaves the floor.
    void xfsFsrKeepsTheFloorOfItsLargestFile_data() {
        QTest::addColumn<int>("headroomMiB");
        QTest::addColumn<bool>("runs");
        // More than the largest filler too, which xfs may lay in more than one extent.
        QTest::newRow("its 16 MiB leave 24 MiB above the floor") << 40 << true;
        QTest::newRow("its 16 MiB would go 8 MiB below the floor") << 8 << false;
    }

    void xfsFsrKeepsTheFloorOfItsLargestFile() {
        QFETCH(int, headroomMiB);
        QFETCH(bool, runs);
        LoopDisks disks;
        const QString device =
            disks.attach(disks.makeImage("xfs.img", 320, {"mkfs.xfs", "-q", "-f", "-m", "reflink=0"}));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        const QString large = mountPoint + "/large";
        QVERIFY(makeFileInPieces(large, 4096, 16));
        // xfs frees a removed file's blocks in the background: filled again
        // while more comes free, so that the run starts where the row says.
        const qint64 target = freeAboveFloor(mountPoint, headroomMiB);
        QVERIFY(fillUntilFree(mountPoint, "filler", target));
        for (int round = 0, calm = 0; round < 50 && calm < 5; ++round) {
            QThread::msleep(200);
            QVERIFY(syncFilesystem(mountPoint));
            const bool more = freeBytes(mountPoint) > target + kMiB;
            calm = more ? 0 : calm + 1;
            if (more) QVERIFY(fillUntilFree(mountPoint, QString("late-%1").arg(round), target));
        }
        const int extents = extentCount(large);
        QVERIFY2(extents > 50, qPrintable(QString::number(extents)));
        const EngineRun run = runEngine(engineConfig(disks, mountPoint), kFilesOnly);
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        const QString line = run.linesStartingWith(mountPoint + ": defragment ").join('\n');
        if (runs) {
            QVERIFY2(line.startsWith(mountPoint + ": defragment done (fragmentation "), qPrintable(run.text()));
            QVERIFY2(extentCount(large) < extents, qPrintable(QString::number(extentCount(large))));
        } else {
            // The largest file in pieces: the fragmented one, or a filler xfs laid in more than one extent.
            const auto match = QRegularExpression(QRegularExpression::escape(mountPoint) +
                                                  R"(: defragment skipped \(xfs_fsr would rewrite a file of )"
                                                  R"((\d+\.\d) MiB whole, which would leave less than 10% free; )"
                                                  R"(left alone until more is free\)$)")
                                   .match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            QVERIFY2(match.captured(1).toDouble() >= 16.0, qPrintable(line));
            QCOMPARE(extentCount(large), extents);
        }
    }
};

QTEST_GUILESS_MAIN(TestQuietMoves)
#include "test_quiet_moves.moc"
