// The scan of a filesystem's own tables against the pinned walk with FIEMAP on
// the same loop image: every file the walk finds, the scan finds with the same
// layout, the same files are chosen and the figure is the same; what has no
// name (a file deleted but still open, the journal) the scan leaves out as
// the walk does. Needs root and loop devices.

#include "LoopDisks.h"
#include "DiskContents.h"
#include "kernel/FileMap.h"
#include "kernel/FileScan.h"
#include "kernel/PinnedWalk.h"
#include "TempEnvironment.h"

#include <QFile>
#include <QTest>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace disks;

namespace {

struct Seen {
    std::uint64_t size = 0;
    std::uint32_t generation = 0;
    FileLayout layout;
    bool chosen = false;
};

bool sameLayout(const FileLayout& a, const FileLayout& b) {
    return a.bytes == b.bytes && a.pieces == b.pieces && a.fewest == b.fewest && a.outside == b.outside &&
           a.shared == b.shared;
}

QString describe(std::uint64_t inode, const Seen& seen) {
    return QString("inode %1: size %2, %3 bytes placed in %4 pieces (fewest %5), %6 outside")
        .arg(inode)
        .arg(seen.size)
        .arg(seen.layout.bytes)
        .arg(seen.layout.pieces)
        .arg(seen.layout.fewest)
        .arg(seen.layout.outside);
}

// A file of `size` bytes with data only at its start and its end.
bool makeSparseFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(randomBytes(8192)) != 8192 || !file.resize(size) ||
        !file.seek(size - 8192) || file.write(randomBytes(8192)) != 8192)
        return false;
    return file.flush() && ::fsync(file.handle()) == 0;
}

// A file whose space is reserved and never written (unwritten extents).
bool makeReservedFile(const QString& path, off_t size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && ::posix_fallocate(fd, 0, size) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

ScanTarget targetOf(const QString& type, const QString& mountPoint, const QString& device = {}) {
    ScanTarget target;
    target.fsType = type.toStdString();
    target.mountPoint = mountPoint.toStdString();
    target.device = device.toStdString();
    return target;
}

}  // namespace

class TestFileScan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_LOOP_DEVICES(); }

    void scanAgreesWithTheWalk_data() {
        QTest::addColumn<QStringList>("mkfs");
        QTest::addColumn<QString>("type");
        QTest::newRow("ext4") << QStringList{"mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0"}
                              << "ext4";
        QTest::newRow("ext4, inline data")
            << QStringList{"mkfs.ext4", "-q", "-F", "-b", "4096", "-O", "inline_data", "-E", "lazy_itable_init=0"}
            << "ext4";
        // Block maps instead of extent trees.
        QTest::newRow("ext3") << QStringList{"mkfs.ext3", "-q", "-F", "-b", "4096"} << "ext3";
    }

    void scanAgreesWithTheWalk() {
        QFETCH(QStringList, mkfs);
        QFETCH(QString, type);
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("fs.img", 256, mkfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "fs");
        QVERIFY(!mountPoint.isEmpty());
        QVERIFY(QDir().mkpath(mountPoint + "/a/b"));
        QVERIFY(makeFragmentedFile(mountPoint + "/a/fragmented", 600));
        QVERIFY(makeFileInPieces(mountPoint + "/a/b/in-pieces", 2048, 64));
        QVERIFY(writeFile(mountPoint + "/whole", randomBytes(3 * 1024 * 1024)));
        QVERIFY(makeSparseFile(mountPoint + "/a/sparse", 64 * 1024 * 1024));
        QVERIFY(makeReservedFile(mountPoint + "/reserved", 2 * 1024 * 1024));
        QVERIFY(writeFile(mountPoint + "/tiny", "small enough to lie in the inode"));
        QVERIFY(writeFile(mountPoint + "/a/b/empty", QByteArray()));
        for (int i = 0; i < 50; ++i) QVERIFY(writeFile(mountPoint + QString("/a/f%1").arg(i), randomBytes(100 * i)));
        // Deleted but still open: in the inode tables, with no name.
        const QString gone = mountPoint + "/gone";
        QVERIFY(makeFragmentedFile(gone, 300));
        const int held = ::open(QFile::encodeName(gone).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        struct stat goneInfo {};
        QVERIFY(::fstat(held, &goneInfo) == 0);
        QVERIFY(QFile::remove(gone));
        QVERIFY(syncFilesystem(mountPoint));

        const LayoutLimits limits = layoutLimitsFor(type.toStdString(), 4096);
        std::map<std::uint64_t, Seen> walked, scanned;
        WalkRoot root;
        root.mountPoint = mountPoint.toStdString();
        const WalkTally walk = walkPinned(root, WalkBounds{}, {}, [&](const PinnedFile& file) {
            Seen seen;
            seen.size = static_cast<std::uint64_t>(file.info->st_size);
            int generation = 0;
            if (::ioctl(file.fd, FS_IOC_GETVERSION, &generation) == 0)
                seen.generation = static_cast<std::uint32_t>(generation);
            auto pieces = readFilePieces(file.fd);
            if (pieces) seen.layout = pieces->layout(limits);
            seen.chosen = seen.size > 0 && needsMoving(seen.layout);
            walked[file.info->st_ino] = seen;
            return true;
        });
        QVERIFY(walk.rootError.empty());
        QVERIFY(walked.size() >= 57);

        std::string why;
        const auto scan = openFileScan(targetOf(type, mountPoint, device), why);
        QVERIFY2(scan, why.c_str());
        QCOMPARE(scan->blockSize(), std::uint64_t(4096));
        const ScanTally tally = scan->scan(0, ScanBounds{}, [&](const ScannedFile& file) {
            Seen seen;
            seen.size = file.size;
            seen.generation = file.generation;
            if (file.pieces) seen.layout = file.pieces->layout(limits);
            seen.chosen = seen.size > 0 && needsMoving(seen.layout);
            scanned[file.inode] = seen;
            return true;
        });
        ::close(held);
        QVERIFY2(tally.error.empty(), tally.error.c_str());
        QCOMPARE(tally.unreadable, 0ull);
        QCOMPARE(tally.files, std::uint64_t(scanned.size()));
        QVERIFY(!scanned.count(goneInfo.st_ino));

        MeasureTally walkSums, scanSums;
        for (const auto& [inode, seen] : walked) {
            const auto found = scanned.find(inode);
            QVERIFY2(found != scanned.end(), qPrintable("not scanned: " + describe(inode, seen)));
            QVERIFY2(found->second.size == seen.size && found->second.generation == seen.generation &&
                         sameLayout(found->second.layout, seen.layout) && found->second.chosen == seen.chosen,
                     qPrintable("walked " + describe(inode, seen) + "\nscanned " + describe(inode, found->second)));
            if (seen.size > 0 && seen.layout.bytes > 0) {
                addLayout(walkSums, seen.layout, seen.chosen);
                addLayout(scanSums, found->second.layout, found->second.chosen);
            }
        }
        QCOMPARE(scanned.size(), walked.size());
        QVERIFY(walkSums == scanSums);
        QCOMPARE(fragmentationFigure(scanSums), fragmentationFigure(walkSums));
        // The files made in pieces are chosen (ext3 may give a file written at once pieces of its own).
        for (const QString& name : {QString("/a/fragmented"), QString("/a/b/in-pieces")}) {
            struct stat info {};
            QVERIFY(::stat(QFile::encodeName(mountPoint + name).constData(), &info) == 0);
            QVERIFY(scanned.at(info.st_ino).chosen);
        }
        QVERIFY(fragmentationFigure(scanSums) > 0);
    }

    // A scan goes on after an inode number: it hands on exactly the files above it.
    void scanGoesOnAfterAnInode() {
        LoopDisks disks;
        // Few inodes per group, so that the files span several groups.
        const QString device = disks.attach(disks.makeImage(
            "fs.img", 128,
            {"mkfs.ext4", "-q", "-F", "-b", "4096", "-N", "4096", "-g", "8192", "-E", "lazy_itable_init=0"}));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "fs");
        QVERIFY(!mountPoint.isEmpty());
        for (int d = 0; d < 20; ++d) {
            QVERIFY(QDir().mkpath(mountPoint + QString("/d%1").arg(d)));
            for (int i = 0; i < 20; ++i)
                QVERIFY(writeFile(mountPoint + QString("/d%1/f%2").arg(d).arg(i), randomBytes(4096)));
        }
        QVERIFY(syncFilesystem(mountPoint));
        std::string why;
        const auto scan = openFileScan(targetOf("ext4", mountPoint), why);
        QVERIFY2(scan, why.c_str());
        std::vector<std::uint64_t> all;
        scan->scan(0, {}, [&](const ScannedFile& file) {
            all.push_back(file.inode);
            return true;
        });
        QCOMPARE(all.size(), std::size_t(400));
        QVERIFY(std::is_sorted(all.begin(), all.end()));
        for (const std::size_t cut : {std::size_t(0), std::size_t(150), std::size_t(399)}) {
            std::vector<std::uint64_t> rest;
            const ScanTally tally = scan->scan(all[cut], {}, [&](const ScannedFile& file) {
                rest.push_back(file.inode);
                return true;
            });
            QVERIFY(tally.error.empty());
            QCOMPARE(rest, std::vector<std::uint64_t>(all.begin() + static_cast<std::ptrdiff_t>(cut) + 1, all.end()));
        }
        // A scan that is told to stop says so.
        std::size_t seen = 0;
        ScanBounds bounds;
        bounds.shouldStop = [&] { return seen > 0 ? StopReason::Signal : StopReason::None; };
        const ScanTally stopped = scan->scan(0, bounds, [&](const ScannedFile&) { return ++seen < 100000; });
        QVERIFY(seen < all.size());
        QCOMPARE(int(stopped.stopped), int(StopReason::Signal));
    }

    // The device must be the one the mount point's filesystem lies on, found
    // by its number when none is named; only a filesystem's whole tree is scanned.
    void scanRefusesAnotherDevice() {
        LoopDisks disks;
        const QString mounted = disks.attach(disks.makeImage("a.img", 64, {"mkfs.ext4", "-q", "-F"}));
        const QString other = disks.attach(disks.makeImage("b.img", 64, {"mkfs.ext4", "-q", "-F"}));
        QVERIFY(!mounted.isEmpty() && !other.isEmpty());
        const QString mountPoint = disks.mount(mounted, "fs");
        QVERIFY(!mountPoint.isEmpty());
        std::string why;
        QVERIFY(!openFileScan(targetOf("ext4", mountPoint, other), why));
        QVERIFY(!why.empty());
        QVERIFY(!openFileScan(targetOf("vfat", mountPoint), why));
        // The tables hold the whole tree: a mount of a folder below its root is walked.
        ScanTarget below = targetOf("ext4", mountPoint);
        below.fsRoot = "/home";
        QVERIFY(!openFileScan(below, why));
        QVERIFY(openFileScan(targetOf("ext4", mountPoint), why));
    }
};

QTEST_GUILESS_MAIN(TestFileScan)
#include "test_file_scan.moc"
