// The walk over a tree the test makes in a temporary folder: whichever way it
// ends (at its end, when the visitor says so, at the depth or file limit, at
// the deadline, at a stop, or at a root it cannot open), it has handed on the
// files it should and leaves no descriptor open behind it.

#include "kernel/PinnedWalk.h"

#include "GuardedFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace disks;

Q_DECLARE_METATYPE(disks::StopReason)

namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// a/1 a/2 a/b/3 a/b/c/4 d/5 e, and a link and a FIFO the walk leaves alone.
void makeTree(const QString& root) {
    QVERIFY(QDir(root).mkpath("a/b/c") && QDir(root).mkpath("d"));
    for (const char* name : {"a/1", "a/2", "a/b/3", "a/b/c/4", "d/5", "e"}) {
        QFile file(root + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("data") == 4);
    }
    QVERIFY(QFile::link(root + "/a/1", root + "/d/link"));
    QVERIFY(::mkfifo(QFile::encodeName(root + "/d/fifo").constData(), 0600) == 0);
}

// The peak of this process's resident memory since it was last reset, in KiB.
long peakResidentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

bool resetPeakResident() {
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace

class TestPinnedWalk : public QObject {
    Q_OBJECT

private slots:
    void walkEndsLeavingNothingOpen_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("files");
        QTest::addColumn<StopReason>("stopped");
        QTest::addColumn<bool>("rootError");
        QTest::newRow("to its end") << "end" << 6 << StopReason::None << false;
        QTest::newRow("the visitor ends it") << "visitor" << 2 << StopReason::None << false;
        QTest::newRow("depth limit") << "depth" << 4 << StopReason::None << false;  // not a/b/3, a/b/c/4
        QTest::newRow("file limit") << "files" << 3 << StopReason::None << false;
        QTest::newRow("deadline passed") << "deadline" << 0 << StopReason::Deadline << false;
        QTest::newRow("stopped") << "stop" << 6 << StopReason::Signal << false;
        QTest::newRow("root not there") << "no root" << 0 << StopReason::None << true;
    }

    void walkEndsLeavingNothingOpen() {
        QFETCH(QString, how);
        QFETCH(int, files);
        QFETCH(StopReason, stopped);
        QFETCH(bool, rootError);
        QTemporaryDir dir;
        makeTree(dir.path());
        WalkRoot root;
        root.mountPoint = (how == "no root" ? dir.filePath("gone") : dir.path()).toStdString();
        WalkBounds bounds;
        if (how == "depth") bounds.maxDepth = 2;
        if (how == "files") bounds.maxFiles = 3;
        if (how == "deadline") bounds.deadline = Clock::now() - std::chrono::seconds(1);
        // The stop is asked every 64 names: a hundred folders after the files make it be seen there.
        if (how == "stop") {
            for (int i = 0; i < 100; ++i) QVERIFY(QDir(dir.path()).mkpath(QString("many/%1").arg(i)));
            bounds.shouldStop = [] { return StopReason::Signal; };
        }
        std::vector<std::string> seen;
        const std::size_t before = openDescriptors();
        const WalkTally tally = walkPinned(root, bounds, {}, [&](const PinnedFile& file) {
            seen.push_back(joinPosition(*file.position));
            return !(how == "visitor" && seen.size() == 2);
        });
        QCOMPARE(openDescriptors(), before);
        QCOMPARE(int(seen.size()), files);
        QCOMPARE(int(tally.files), files);
        QCOMPARE(tally.stopped, stopped);
        QCOMPARE(!tally.rootError.empty(), rootError);
        QCOMPARE(tally.fileLimit, how == "files");
        if (how == "end") {
            const std::vector<std::string> all = {"a/1", "a/2", "a/b/3", "a/b/c/4", "d/5", "e"};
            QCOMPARE(seen, all);
        }
        if (how == "depth") QVERIFY(tally.tooDeep > 0);
    }

    // A folder of 2 million names is read in batches, never whole: the walk
    // hands its files on in their order with little memory, and one stopped
    // in it goes on after its last file, as a resumed run does. The names are
    // links to one file in memory (/dev/shm), made quickly and on no disk; a
    // guardian removes them should the test be killed before its end.
    void aHugeFolderIsWalkedInBatches() {
        constexpr int kNames = 2'000'000, kStopAt = 1'500'000;
        // Each link takes one of the memory filesystem's inodes, and a disk's
        // filesystem allows far fewer links to one file.
        struct statvfs memory {};
        if (::statvfs("/dev/shm", &memory) != 0 || memory.f_favail < fsfilcnt_t(kNames) + 1000)
            QSKIP("/dev/shm has too few inodes free for 2 million names (another run's folder?)");
        GuardedTemporaryDir dir("/dev/shm/tidewick-walk-XXXXXX");
        QVERIFY(dir.isValid() && QDir(dir.path()).mkdir("huge"));
        const QByteArray folder = QFile::encodeName(dir.filePath("huge"));
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folderFd >= 0);
        const int first = ::openat(folderFd, "f0000000", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(first >= 0);
        ::close(first);
        bool linked = true;
        for (int i = 1; linked && i < kNames; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%07d", int((i * 7919LL) % kNames));  // made out of order
            linked = ::linkat(folderFd, "f0000000", folderFd, name, 0) == 0;
        }
        ::close(folderFd);
        QVERIFY2(linked, std::strerror(errno));

        WalkRoot root;
        root.mountPoint = dir.path().toStdString();
        std::string last;
        int seen = 0;
        bool inOrder = true;
        WalkPosition stoppedAt;
        QVERIFY(resetPeakResident());
        const long before = peakResidentKiB();
        walkPinned(root, {}, {}, [&](const PinnedFile& file) {
            inOrder = inOrder && *file.name > last;
            last = *file.name;
            if (++seen < kStopAt) return true;
            stoppedAt = *file.position;
            return false;
        });
        const long grown = peakResidentKiB() - before;
        QCOMPARE(seen, kStopAt);
        QVERIFY(inOrder);
        QCOMPARE(stoppedAt, (WalkPosition{"huge", "f1499999"}));
#if !defined(__SANITIZE_ADDRESS__)
        // The names whole would be 2 million strings, over 60 MiB.
        QVERIFY2(grown < 40 * 1024, qPrintable(QString("%1 KiB more").arg(grown)));
#else
        // The sanitizer's own bookkeeping grows with every allocation: no bound to hold it to.
        Q_UNUSED(grown);
#endif

        seen = 0;
        last.clear();
        std::string firstAgain;
        const WalkTally rest = walkPinned(root, {}, stoppedAt, [&](const PinnedFile& file) {
            if (seen++ == 0) firstAgain = *file.name;
            inOrder = inOrder && *file.name > last;
            last = *file.name;
            return true;
        });
        QCOMPARE(seen, kNames - kStopAt);
        QCOMPARE(firstAgain, std::string("f1500000"));
        QVERIFY(inOrder);
        QCOMPARE(last, std::string("f1999999"));
        QCOMPARE(rest.stopped, StopReason::None);
    }
};

QTEST_GUILESS_MAIN(TestPinnedWalk)
#include "test_pinned_walk.moc"
