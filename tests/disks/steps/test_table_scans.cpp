// The scans of xfs and btrfs against the pinned walk on the same loop
// filesystems: every kind of file (in pieces, whole, reflinked, sparse,
// preallocated, rewritten in the middle, inline, empty, deleted but still
// open) is handed on by both or neither, with the same extents, so that the
// figure and the files chosen come out the same; and the engine's
// measurement of an xfs reads no folder and opens nothing below the mount
// point by name. Needs root and loop devices.

#include "DiskContents.h"
#include "EngineProcess.h"
#include "LoopDisks.h"
#include "kernel/FileByHandle.h"
#include "kernel/FileMap.h"
#include "kernel/FileScan.h"
#include "kernel/PinnedWalk.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <map>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace disks;

namespace {

const QStringList kXfs = {"mkfs.xfs", "-q", "-f"};
const QStringList kBtrfs = {"mkfs.btrfs", "-q", "-f"};

// Which files a measurement opens by handle.
enum class ByHandle { None, FilesInPieces, EveryFile };

bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size() && file.flush();
}

// Writes `data` at `offset` into an existing file, in place.
bool writeAt(const QString& path, qint64 offset, const QByteArray& data) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    const bool ok =
        fd >= 0 && ::pwrite(fd, data.constData(), size_t(data.size()), offset) == data.size() && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// What a look at the filesystem found: each file's layout by inode (files of
// 0 bytes with none), and the sums and choice the measurement makes of them.
struct Look {
    std::map<ino_t, std::optional<FileLayout>> files;
    MeasureTally sums;
    std::set<ino_t> chosen;
    std::uint64_t handedOn = 0, unreadable = 0;
    StopReason stopped = StopReason::None;
    std::string error;

    void add(ino_t inode, std::uint64_t size, std::optional<FileLayout> layout) {
        if (size > 0 && layout) {
            const bool moved = needsMoving(*layout);
            addLayout(sums, *layout, moved);
            if (moved) chosen.insert(inode);
        }
        files[inode] = size > 0 ? layout : std::nullopt;
    }
};

Look byWalk(const QString& mountPoint, const std::string& type) {
    Look look;
    WalkRoot root;
    root.mountPoint = mountPoint.toStdString();
    const WalkTally tally = walkPinned(root, WalkBounds{}, {}, [&](const PinnedFile& file) {
        const auto size = static_cast<std::uint64_t>(file.info->st_size);
        std::optional<FileLayout> layout;
        if (size)
            if (auto pieces = readFilePieces(file.fd))
                layout = pieces->layout(layoutLimitsFor(type, std::uint64_t(file.info->st_blksize)));
        look.add(file.info->st_ino, size, layout);
        return true;
    });
    look.handedOn = tally.files;
    look.error = tally.rootError;
    return look;
}

std::optional<Look> byScan(const QString& mountPoint, const std::string& type) {
    Look look;
    ScanTarget target;
    target.fsType = type;
    target.mountPoint = mountPoint.toStdString();
    std::string why;
    const auto scan = openFileScan(target, why);
    if (!scan) return std::nullopt;
    const LayoutLimits limits = layoutLimitsFor(type, scan->blockSize());
    const ScanTally tally = scan->scan(0, ScanBounds{}, [&](const ScannedFile& file) {
        std::optional<FileLayout> layout;
        if (file.pieces) layout = file.pieces->layout(limits);
        look.add(static_cast<ino_t>(file.inode), file.size, layout);
        return true;
    });
    look.handedOn = tally.files;
    look.unreadable = tally.unreadable;
    look.stopped = tally.stopped;
    look.error = tally.error;
    return look;
}

QString describe(const std::optional<FileLayout>& layout) {
    if (!layout) return "none";
    return QString("bytes %1 extents %2 pieces %3 fewest %4 outside %5%6")
        .arg(layout->bytes)
        .arg(layout->extents)
        .arg(layout->pieces)
        .arg(layout->fewest)
        .arg(layout->outside)
        .arg(layout->shared ? " shared" : "");
}

QString stateText(const QString& stateDir, const QString& uuid) {
    QFile file(stateDir + "/fs-" + uuid + ".state");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The calls of a trace (strace -y) whose arguments name a path at or below
// `mountPoint`, as a string or as a handle's path; what a call returns is
// not looked at (a file opened by handle shows its path there).
QStringList callsNaming(const QString& traceLog, const QStringList& calls, const QString& mountPoint) {
    QFile file(traceLog);
    if (!file.open(QIODevice::ReadOnly)) return {"the trace cannot be read"};
    QStringList found;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        const QString arguments = line.left(line.lastIndexOf(") = "));
        for (const QString& call : calls)
            if (arguments.contains(call + "(") &&
                (arguments.contains("\"" + mountPoint + "/") || arguments.contains("<" + mountPoint + "/") ||
                 (call == "getdents64" && arguments.contains("<" + mountPoint + ">"))))
                found << line;
    }
    return found;
}

int callCount(const QString& traceLog, const QString& call) {
    QFile file(traceLog);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return int(QString::fromUtf8(file.readAll()).count(QRegularExpression("(^|\\s)" + call + "\\(")));
}

}  // namespace

class TestTableScans : public QObject {
    Q_OBJECT

private slots:
    void scanAgainstWalk_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("mkfs");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("reflinks");
        QTest::newRow("xfs, reflink on (its default)") << "xfs" << kXfs << QStringList{} << true;
        QTest::newRow("xfs, reflink off") << "xfs" << kXfs + QStringList{"-m", "reflink=0"} << QStringList{} << false;
        QTest::newRow("btrfs") << "btrfs" << kBtrfs << QStringList{} << true;
        QTest::newRow("btrfs, compressed") << "btrfs" << kBtrfs << QStringList{"compress=zstd"} << true;
    }

    void scanAgainstWalk() {
        QFETCH(QString, type);
        QFETCH(QStringList, mkfs);
        QFETCH(QStringList, options);
        QFETCH(bool, reflinks);
        REQUIRE_LOOP_DEVICES();
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("fs.img", 512, mkfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "fs", options);
        QVERIFY(!mountPoint.isEmpty());
        const QString m = mountPoint;
        QVERIFY(QDir().mkpath(m + "/a/b/c"));
        QVERIFY(makeFragmentedFile(m + "/a/fragmented", 256));
        QVERIFY(makeFileInPieces(m + "/a/b/pieces", 2048, 16));
        QVERIFY(writeFile(m + "/whole", randomBytes(3 * 1024 * 1024)));
        for (int i = 0; i < 50; ++i) QVERIFY(writeFile(m + QString("/a/b/c/small%1").arg(i), randomBytes(1 + i * 997)));
        // btrfs keeps a file this small in its tree (inline); xfs gives it a block.
        QVERIFY(writeFile(m + "/tiny", "tiny data"));
        QVERIFY(writeFile(m + "/empty", {}));
        // Data that compresses well: btrfs with compression on keeps it in encoded extents of 128 KiB.
        QVERIFY(writeFile(m + "/compressible", QByteArray(4 * 1024 * 1024, 'z')));
        // Sparse: three blocks far apart in 64 MiB.
        {
            QFile sparse(m + "/sparse");
            QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(64 * 1024 * 1024));
        }
        for (qint64 at : {qint64(0), qint64(20) << 20, qint64(63) << 20})
            QVERIFY(writeAt(m + "/sparse", at, randomBytes(4096)));
        // Preallocated and not written; and preallocated past its end.
        {
            const int fd =
                ::open(QFile::encodeName(m + "/preallocated").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::posix_fallocate(fd, 0, 2 * 1024 * 1024), 0);
            QCOMPARE(::fallocate(fd, FALLOC_FL_KEEP_SIZE, 2 * 1024 * 1024, 1024 * 1024), 0);
            ::close(fd);
        }
        // Attributes too large for the inode itself: xfs gives them blocks of their own, which are no data;
        // the file sparse past its data, so that its blocks do not reach its end.
        QVERIFY(writeFile(m + "/with-attributes", randomBytes(10000)));
        QVERIFY(QFile::resize(m + "/with-attributes", 1024 * 1024));
        const QByteArray attribute = randomBytes(3000);
        QCOMPARE(::setxattr(QFile::encodeName(m + "/with-attributes").constData(), "user.large", attribute.constData(),
                            size_t(attribute.size()), 0),
                 0);
        // Rewritten in its middle: btrfs writes the new block elsewhere and refers to the old extent twice.
        QVERIFY(writeFile(m + "/rewritten", randomBytes(2 * 1024 * 1024)));
        QVERIFY(syncFilesystem(m));
        QVERIFY(writeAt(m + "/rewritten", 1024 * 1024, randomBytes(8192)));
        // Reflinked copies share their blocks: left out of the figure, never chosen.
        if (reflinks) {
            const ToolOutput copy =
                runProgram("cp", {"--reflink=always", "--", m + "/a/fragmented", m + "/a/fragmented-copy"});
            QVERIFY2(copy.exitCode == 0, qPrintable(copy.output));
            const ToolOutput partly = runProgram("cp", {"--reflink=always", "--", m + "/whole", m + "/whole-copy"});
            QVERIFY2(partly.exitCode == 0, qPrintable(partly.output));
            // The copy's first block written anew: the rest is still shared.
            QVERIFY(writeAt(m + "/whole-copy", 0, randomBytes(4096)));
        }
        // Deleted, but still open: it has no name left, and neither look sees it.
        QFile deleted(m + "/deleted");
        QVERIFY(deleted.open(QIODevice::ReadWrite) && deleted.write(randomBytes(1024 * 1024)) == 1024 * 1024 &&
                deleted.flush());
        const ino_t deletedInode = inodeOf(m + "/deleted");
        QVERIFY(QFile::remove(m + "/deleted"));
        QVERIFY(syncFilesystem(m));

        const std::string fsType = type.toStdString();
        const Look walked = byWalk(m, fsType);
        const std::optional<Look> scanned = byScan(m, fsType);
        QVERIFY2(scanned, "the filesystem could not be scanned");
        QVERIFY2(walked.error.empty() && scanned->error.empty(),
                 qPrintable(QString::fromStdString(walked.error + " / " + scanned->error)));
        QCOMPARE(scanned->stopped, StopReason::None);
        QCOMPARE(scanned->unreadable, 0ull);

        // The same files, each with the same extents.
        QStringList differences;
        for (const auto& [inode, layout] : walked.files) {
            const auto other = scanned->files.find(inode);
            if (other == scanned->files.end())
                differences << QString("inode %1 walked, not scanned").arg(inode);
            else if (describe(layout) != describe(other->second))
                differences << QString("inode %1: walked %2, scanned %3")
                                   .arg(inode)
                                   .arg(describe(layout), describe(other->second));
        }
        for (const auto& [inode, layout] : scanned->files)
            if (!walked.files.count(inode)) differences << QString("inode %1 scanned, not walked").arg(inode);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join('\n')));
        QCOMPARE(scanned->handedOn, walked.handedOn);
        QVERIFY(!scanned->files.count(deletedInode));

        // And so the same figure and the same files chosen, among them the files in pieces.
        QVERIFY(scanned->sums == walked.sums);
        QCOMPARE(fragmentationFigure(scanned->sums), fragmentationFigure(walked.sums));
        QVERIFY(scanned->chosen == walked.chosen);
        QVERIFY(scanned->chosen.count(inodeOf(m + "/a/fragmented")) == !reflinks);
        QVERIFY(scanned->chosen.count(inodeOf(m + "/a/b/pieces")));
        QVERIFY(fragmentationFigure(scanned->sums) > 0);
        if (reflinks)
            for (const char* name : {"/a/fragmented", "/a/fragmented-copy", "/whole", "/whole-copy"}) {
                const auto& layout = scanned->files.at(inodeOf(m + name));
                QVERIFY2(layout && layout->shared, name);
            }
        QVERIFY2(!scanned->files.at(inodeOf(m + "/rewritten"))->shared,
                 qPrintable(describe(scanned->files.at(inodeOf(m + "/rewritten")))));
    }

    // A scan stopped part way goes on after the last inode it handed on: the
    // two parts together are the whole scan, each file once.
    void stoppedScanGoesOn_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("mkfs");
        QTest::newRow("xfs") << "xfs" << kXfs;
        QTest::newRow("btrfs") << "btrfs" << kBtrfs;
    }

    void stoppedScanGoesOn() {
        QFETCH(QString, type);
        QFETCH(QStringList, mkfs);
        REQUIRE_LOOP_DEVICES();
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("fs.img", 300, mkfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "fs");
        QVERIFY(!mountPoint.isEmpty());
        for (int i = 0; i < 300; ++i) QVERIFY(writeFile(mountPoint + QString("/f%1").arg(i), randomBytes(100 + i)));
        QVERIFY(syncFilesystem(mountPoint));
        ScanTarget target;
        target.fsType = type.toStdString();
        target.mountPoint = mountPoint.toStdString();
        std::string why;
        const auto scan = openFileScan(target, why);
        QVERIFY2(scan, why.c_str());
        std::vector<std::uint64_t> whole, parts;
        QVERIFY(scan->scan(0, ScanBounds{},
                           [&](const ScannedFile& file) {
                               whole.push_back(file.inode);
                               return true;
                           })
                    .error.empty());
        QCOMPARE(whole.size(), std::size_t(300));
        QVERIFY(std::is_sorted(whole.begin(), whole.end()));

        // A stop asked for at its 100th look: the bounds are read every so many files.
        ScanBounds stopping;
        int asked = 0;
        stopping.shouldStop = [&] { return ++asked >= 2 ? StopReason::Signal : StopReason::None; };
        const ScanTally first = scan->scan(0, stopping, [&](const ScannedFile& file) {
            parts.push_back(file.inode);
            return true;
        });
        QCOMPARE(first.stopped, StopReason::Signal);
        QVERIFY2(!parts.empty() && parts.size() < whole.size(), qPrintable(QString::number(parts.size())));
        const std::string position = scanPosition(parts.back());
        QCOMPARE(scanPositionInode(position), std::optional<std::uint64_t>(parts.back()));
        // No walk's place reads as a scan's.
        QCOMPARE(scanPositionInode(joinPosition({"inode 12"})), std::nullopt);
        const ScanTally rest = scan->scan(*scanPositionInode(position), ScanBounds{}, [&](const ScannedFile& file) {
            parts.push_back(file.inode);
            return true;
        });
        QVERIFY(rest.stopped == StopReason::None && rest.error.empty());
        QVERIFY(parts == whole);

        // At the most files one scan looks at, it ends and says so.
        ScanBounds fewFiles;
        fewFiles.maxFiles = 100;
        std::vector<std::uint64_t> limited;
        const ScanTally cut = scan->scan(0, fewFiles, [&](const ScannedFile& file) {
            limited.push_back(file.inode);
            return true;
        });
        QVERIFY(cut.fileLimit);
        QCOMPARE(cut.files, 100ull);
        QVERIFY(limited == std::vector<std::uint64_t>(whole.begin(), whole.begin() + 100));
    }

    // Behind the one interface of the filesystems' tables: the same files,
    // their attributes, and a handle that opens each of them, checked on the
    // descriptor (a program and an immutable or append-only file refused),
    // which a handle of a removed file no longer does.
    void handlesOpenTheFilesScanned_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("mkfs");
        QTest::newRow("ext4") << "ext4" << QStringList{"mkfs.ext4", "-q", "-F", "-b", "4096"};
        QTest::newRow("xfs") << "xfs" << kXfs;
        QTest::newRow("btrfs") << "btrfs" << kBtrfs;
    }

    void handlesOpenTheFilesScanned() {
        QFETCH(QString, type);
        QFETCH(QStringList, mkfs);
        REQUIRE_LOOP_DEVICES();
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("fs.img", 300, mkfs));
        QVERIFY(!device.isEmpty());
        const QString m = disks.mount(device, "fs");
        QVERIFY(!m.isEmpty());
        QVERIFY(QDir().mkpath(m + "/a/b"));
        for (int i = 0; i < 20; ++i) QVERIFY(writeFile(m + QString("/a/b/f%1").arg(i), randomBytes(5000 + i)));
        QVERIFY(writeFile(m + "/immutable", randomBytes(8192)) && writeFile(m + "/append-only", randomBytes(8192)));
        QVERIFY(writeFile(m + "/removed", randomBytes(8192)));
        QVERIFY(writeFile(m + "/program", randomBytes(8192)));
        QVERIFY(QFile::setPermissions(m + "/program", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(runProgram("chattr", {"+i", "--", m + "/immutable"}).exitCode, 0);
        QCOMPARE(runProgram("chattr", {"+a", "--", m + "/append-only"}).exitCode, 0);
        QVERIFY(syncFilesystem(m));
        const ino_t immutable = inodeOf(m + "/immutable"), appendOnly = inodeOf(m + "/append-only");
        const ino_t removed = inodeOf(m + "/removed");

        ScanTarget target;
        target.fsType = type.toStdString();
        target.mountPoint = m.toStdString();
        std::string why;
        const auto scan = openFileScan(target, why);
        QVERIFY2(scan, why.c_str());
        const UniqueFd mountFd(::open(QFile::encodeName(m).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(mountFd);
        std::map<ino_t, std::uint32_t> flags;
        std::vector<ScannedFile> listed;
        QStringList wrong;
        const ScanTally tally = scan->scan(0, {}, [&](const ScannedFile& file) {
            flags[file.inode] = file.flags;
            listed.push_back(file);
            listed.back().pieces = nullptr;
            // Opened by its handle and checked on the descriptor: the same file, or refused as the admin's choice.
            const OpenedByHandle opened = openByHandle(mountFd.get(), file);
            const bool locked = file.flags & (FS_IMMUTABLE_FL | FS_APPEND_FL);
            const HandleOutcome expected = locked                  ? HandleOutcome::Locked
                                           : (file.mode & S_IXUSR) ? HandleOutcome::Program
                                                                   : HandleOutcome::Opened;
            if (opened.outcome != expected || opened.info.st_ino != file.inode ||
                std::uint64_t(opened.info.st_size) != file.size || opened.info.st_mode != file.mode ||
                (expected == HandleOutcome::Opened) != bool(opened.fd))
                wrong << QString("inode %1: outcome %2, %3")
                             .arg(file.inode)
                             .arg(int(opened.outcome))
                             .arg(opened.error ? std::strerror(opened.error) : "");
            return true;
        });
        QVERIFY2(tally.error.empty(), tally.error.c_str());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        QCOMPARE(tally.files, 24ull);
        QVERIFY(flags.at(immutable) & FS_IMMUTABLE_FL);
        QVERIFY(flags.at(appendOnly) & FS_APPEND_FL);
        QCOMPARE(flags.at(removed) & (FS_IMMUTABLE_FL | FS_APPEND_FL), 0u);
        QCOMPARE(scan->blockSize(), 4096ull);

        // The file removed: its handle opens nothing.
        const auto gone =
            std::find_if(listed.begin(), listed.end(), [&](const ScannedFile& file) { return file.inode == removed; });
        QVERIFY(gone != listed.end());
        QVERIFY(QFile::remove(m + "/removed") && syncFilesystem(m));
        QCOMPARE(openByHandle(mountFd.get(), *gone).outcome, HandleOutcome::Gone);
        QCOMPARE(runProgram("chattr", {"-i", "--", m + "/immutable"}).exitCode, 0);
        QCOMPARE(runProgram("chattr", {"-a", "--", m + "/append-only"}).exitCode, 0);
    }

    // Where files cannot be opened by handle at all (the capability it needs
    // dropped, as a unit without it would), the xfs scan is not opened and
    // the walk reads the files, rather than measuring no file; also where its
    // files, each in one extent, would not need to be opened.
    void xfsWithoutHandlesIsWalked_data() {
        QTest::addColumn<QStringList>("mkfs");
        QTest::newRow("reflink on") << kXfs;
        QTest::newRow("reflink off") << kXfs + QStringList{"-m", "reflink=0"};
    }

    void xfsWithoutHandlesIsWalked() {
        QFETCH(QStringList, mkfs);
        REQUIRE_LOOP_DEVICES();
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("fs.img", 300, mkfs));
        QVERIFY(!device.isEmpty());
        const QString m = disks.mount(device, "fs");
        QVERIFY(!m.isEmpty());
        for (int i = 0; i < 10; ++i) QVERIFY(writeFile(m + QString("/f%1").arg(i), randomBytes(5000)));
        QVERIFY(syncFilesystem(m));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            if (::syscall(SYS_capget, &header, data) != 0) ::_exit(10);
            data[CAP_DAC_READ_SEARCH / 32].effective &= ~(1u << (CAP_DAC_READ_SEARCH % 32));
            if (::syscall(SYS_capset, &header, data) != 0) ::_exit(11);
            ScanTarget target;
            target.fsType = "xfs";
            target.mountPoint = m.toStdString();
            std::string why;
            const auto scan = openFileScan(target, why);
            if (!scan) ::_exit(why.find("handle") != std::string::npos ? 0 : 14);
            std::uint64_t handed = 0;
            scan->scan(0, {}, [&](const ScannedFile&) { return ++handed, true; });
            ::_exit(handed == 0 ? 12 : 13);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // The engine's measurement reads the filesystem's tables: no folder below
    // the mount point is read and nothing there is opened by name. An xfs
    // whose files may share blocks (reflink on) opens each file with data by
    // its handle; with reflink off only the files bulkstat shows in more than
    // one extent are opened; btrfs opens none.
    void measurementOpensNoPath_data() {
        QTest::addColumn<QStringList>("mkfs");
        QTest::addColumn<int>("byHandle");
        QTest::newRow("xfs, reflink on") << kXfs << int(ByHandle::EveryFile);
        QTest::newRow("xfs, reflink off") << kXfs + QStringList{"-m", "reflink=0"} << int(ByHandle::FilesInPieces);
        QTest::newRow("btrfs") << kBtrfs << int(ByHandle::None);
    }

    void measurementOpensNoPath() {
        QFETCH(QStringList, mkfs);
        QFETCH(int, byHandle);
        REQUIRE_LOOP_DEVICES();
        QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(),
                 "strace is needed: scripts/install-deps.sh installs it");
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("fs.img", 300, mkfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "fs");
        QVERIFY(!mountPoint.isEmpty());
        for (int d = 0; d < 4; ++d) {
            const QString folder = mountPoint + QString("/d%1/e").arg(d);
            QVERIFY(QDir().mkpath(folder));
            for (int i = 0; i < 100; ++i)
                QVERIFY(writeFile(folder + QString("/f%1").arg(i), randomBytes(4096 + i * 41)));
        }
        QVERIFY(makeFileInPieces(mountPoint + "/d0/two-pieces", 2048, 1024));
        QVERIFY(syncFilesystem(mountPoint));
        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir,
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const QString trace = disks.path("measure.trace");
        const QStringList opens{"open", "openat", "openat2", "creat", "getdents64"};
        const EngineRun run = runEngineTraced(config, {"defrag", "/ALL", "/U", "/NOPROMPT"}, trace,
                                              "open,openat,openat2,creat,getdents64,open_by_handle_at");
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(QRegularExpression(QRegularExpression::escape(mountPoint) +
                                    R"(: defragment done \(fragmentation [1-9]\d*%, no defragmentation needed\))")
                     .match(run.text())
                     .hasMatch(),
                 qPrintable(run.text()));
        QVERIFY2(stateText(stateDir, uuidOf(device)).contains("measure-files = 401\n"),
                 qPrintable(stateText(stateDir, uuidOf(device))));
        QCOMPARE(callsNaming(trace, opens, mountPoint), QStringList{});
        const int handles = callCount(trace, "open_by_handle_at");
        // Files in pieces: the one made so, beside the mount's root, which shows the call is allowed.
        const bool opened = ByHandle(byHandle) == ByHandle::EveryFile       ? handles >= 401
                            : ByHandle(byHandle) == ByHandle::FilesInPieces ? handles >= 1 && handles <= 3
                                                                            : handles == 0;
        QVERIFY2(opened, qPrintable(QString::number(handles)));
    }
};

QTEST_GUILESS_MAIN(TestTableScans)
#include "test_table_scans.moc"
