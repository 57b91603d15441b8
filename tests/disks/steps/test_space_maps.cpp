// The engine's space maps on real filesystems: loop images with a known
// layout, read back through the map file the window reads. The engine runs
// as root through the config override with only the test's own filesystems
// included.

#include "DiskContents.h"
#include "EngineProcess.h"
#include "LoopDisks.h"
#include "OtherUserStage.h"
#include "state/SpaceMapFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QStringList kExt4 = {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
// The map's own test takes the block size of every real ext4: on small
// images mkfs would choose 1 KiB blocks.
const QStringList kExt4Blocks4k = {
    "mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
// Its first block is block 1, and a block group every 8 MiB.
const QStringList kExt4Blocks1k = {
    "mkfs.ext4", "-q", "-F", "-b", "1024", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
// Block groups of 32 MiB: the files run over their ends, as on any large ext4.
const QStringList kExt4SmallGroups = {
    "mkfs.ext4", "-q", "-F", "-b", "4096", "-g", "8192", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
const QStringList kBtrfs = {"mkfs.btrfs", "-q", "-f"};
const QStringList kXfs = {"mkfs.xfs", "-q", "-f"};
const QStringList kVfat = {"mkfs.vfat"};

struct Range {
    quint64 start = 0, length = 0;
};

// Where a file's bytes lie on its device, from FIEMAP.
QList<Range> physicalRanges(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    constexpr unsigned kExtents = 4096;
    QByteArray buffer(int(sizeof(fiemap) + kExtents * sizeof(fiemap_extent)), '\0');
    auto* request = reinterpret_cast<fiemap*>(buffer.data());
    request->fm_length = ~0ULL;
    request->fm_flags = FIEMAP_FLAG_SYNC;
    request->fm_extent_count = kExtents;
    QList<Range> ranges;
    if (::ioctl(fd, FS_IOC_FIEMAP, request) == 0)
        for (unsigned i = 0; i < request->fm_mapped_extents; ++i)
            ranges << Range{request->fm_extents[i].fe_physical, request->fm_extents[i].fe_length};
    ::close(fd);
    return ranges;
}

std::optional<disks::SpaceMap> readMap(const QString& path, QString& why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = path + ": " + file.errorString();
        return std::nullopt;
    }
    std::string error;
    auto map = disks::parseSpaceMap(file.readAll().toStdString(), error);
    if (!map) why = path + ": " + QString::fromStdString(error);
    return map;
}

// The cells that lie wholly inside the range.
QList<int> cellsInside(const disks::SpaceMap& map, const Range& range) {
    QList<int> cells;
    const quint64 first = (range.start + map.cellBytes - 1) / map.cellBytes;
    for (quint64 cell = first; (cell + 1) * map.cellBytes <= range.start + range.length && cell < map.cells(); ++cell)
        cells << int(cell);
    return cells;
}

// Whether any of the ranges has a byte in the cell.
bool overlapsCell(const disks::SpaceMap& map, size_t cell, const QList<Range>& ranges) {
    const quint64 start = cell * map.cellBytes, end = start + map.cellBytes;
    for (const Range& range : ranges)
        if (range.start < end && range.start + range.length > start) return true;
    return false;
}

// The map's marks are on exactly the cells the file's extents touch, and on no other.
QString wrongMarks(const disks::SpaceMap& map, const QList<Range>& extents) {
    if (!map.hasMarks()) return "no marks";
    QStringList wrong;
    for (size_t cell = 0; cell < map.cells(); ++cell)
        if ((map.fragmented[cell] > 0) != overlapsCell(map, cell, extents))
            wrong << QString("cell %1: %2 marks").arg(cell).arg(map.fragmented[cell]);
    return wrong.join(", ");
}

// Data cells less than half full: what a balance compacts.
int halfEmptyDataCells(const disks::SpaceMap& map) {
    int count = 0;
    for (size_t i = 0; i < map.cells(); ++i)
        if (map.kinds[i] == char(disks::CellKind::Data) && map.fill[i] < 50) ++count;
    return count;
}

// The bytes a map shows used: each cell's fill of its size.
quint64 usedBytes(const disks::SpaceMap& map) {
    quint64 sum = 0;
    for (size_t i = 0; i < map.cells(); ++i) sum += map.cellBytes * map.fill[i] / 100;
    return sum;
}

bool writeFileSynced(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush()) return false;
    return ::fsync(file.handle()) == 0;
}

}  // namespace

class TestSpaceMaps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_LOOP_DEVICES(); }

    // Files written, some deleted: free cells where their bytes were, used
    // where the kept ones are.
    void getfsmapShowsWrittenAndFreedBytes_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("mkfs");
        QTest::newRow("ext4") << "ext4" << kExt4Blocks4k;
        QTest::newRow("ext4, 1 KiB blocks") << "ext4" << kExt4Blocks1k;
        QTest::newRow("ext4, small block groups") << "ext4" << kExt4SmallGroups;
        QTest::newRow("xfs") << "xfs" << kXfs;
    }
    void getfsmapShowsWrittenAndFreedBytes() {
        QFETCH(QString, type);
        QFETCH(QStringList, mkfs);
        LoopDisks disks;
        const int megabytes = type == "xfs" ? 300 : 128;
        const QString image = disks.makeImage(type + ".img", megabytes, mkfs);
        const QString device = disks.attach(image);
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, type);
        QVERIFY(!mountPoint.isEmpty());
        QMap<QString, QList<Range>> placed;
        for (int i = 0; i < 6; ++i) {
            const QString name = mountPoint + QString("/file-%1").arg(i);
            QVERIFY(writeFileSynced(name, randomBytes(8 * 1024 * 1024)));
            placed[name] = physicalRanges(name);
            QVERIFY2(!placed[name].isEmpty(), qPrintable(name));
        }
        for (int i = 1; i < 6; i += 2) QVERIFY(QFile::remove(mountPoint + QString("/file-%1").arg(i)));
        // xfs frees an unlinked file's blocks in the background, after sync has
        // returned; an unmount waits for that, so the map sees them free.
        QVERIFY(disks.unmount(mountPoint));
        QCOMPARE(disks.mount(device, type), mountPoint);
        // ext4 gives a deleted file's blocks back when its journal commits:
        // should anything still hold the filesystem past the unmount, the
        // sync commits it.
        QVERIFY(syncFilesystem(mountPoint));

        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir, {"include = " + mountPoint});
        const EngineRun run = runEngine(config, {"map", mountPoint});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(run.text().startsWith(mountPoint + ": map done (1024 cells, "), qPrintable(run.text()));

        const QString mapPath = stateDir + "/map-" + uuidOf(device) + ".json";
        QString why;
        const auto map = readMap(mapPath, why);
        QVERIFY2(map, qPrintable(why));
        QCOMPARE(map->source, std::string("getfsmap"));
        QCOMPARE(map->cells(), size_t(1024));
        QCOMPARE(map->deviceBytes, quint64(megabytes) * 1024 * 1024);
        QVERIFY(map->complete);
        QCOMPARE(QFileInfo(mapPath).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);

        int freedCells = 0, keptCells = 0;
        for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
            const bool kept = QFileInfo::exists(it.key());
            for (const Range& range : it.value()) {
                for (const int cell : cellsInside(*map, range)) {
                    const char kind = map->kinds[size_t(cell)];
                    const int fill = map->fill[size_t(cell)];
                    const QString where = QString("%1, cell %2: %3 %4%").arg(it.key()).arg(cell).arg(kind).arg(fill);
                    if (kept) {
                        QVERIFY2(kind == char(disks::CellKind::Data) && fill == 100, qPrintable(where));
                        ++keptCells;
                    } else {
                        QVERIFY2(kind == char(disks::CellKind::Free) && fill == 0, qPrintable(where));
                        ++freedCells;
                    }
                }
            }
        }
        // 8 MiB files over cells of a 1024th of the device: each covers many whole cells.
        const int wholeCells = 3 * (int(8 * 1024 * 1024 / map->cellBytes) - 2);
        QVERIFY2(keptCells >= wholeCells, qPrintable(QString("%1 of %2").arg(keptCells).arg(wholeCells)));
        QVERIFY2(freedCells >= wholeCells, qPrintable(QString("%1 of %2").arg(freedCells).arg(wholeCells)));

        // Figures only: no name from inside the filesystem.
        QFile text(mapPath);
        QVERIFY(text.open(QIODevice::ReadOnly));
        const QByteArray content = text.readAll();
        QVERIFY(!content.contains("file-") && !content.contains(QFile::encodeName(mountPoint)));
    }

    // A file fragmented on purpose beside one in a single piece: the
    // optimiser's pictures mark the cells of the fragmented file's extents,
    // before its run where they were, after it where they are if it is still
    // in pieces, and no other cell; a check's picture knows of none.
    void fragmentedFilesAreMarked_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("mkfs");
        QTest::addColumn<bool>("checkMaps");  // the check works on it while mounted, and maps it after
        QTest::newRow("ext4") << "ext4" << kExt4Blocks4k << true;
        // A kernel without an online check leaves the check nothing to do on a mounted xfs.
        QTest::newRow("xfs") << "xfs" << kXfs + QStringList{"-m", "reflink=0"} << false;
    }
    void fragmentedFilesAreMarked() {
        QFETCH(QString, type);
        QFETCH(QStringList, mkfs);
        QFETCH(bool, checkMaps);
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage(type + ".img", type == "xfs" ? 300 : 128, mkfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, type);
        QVERIFY(!mountPoint.isEmpty());
        QVERIFY(writeFileSynced(mountPoint + "/one-piece", randomBytes(4 * 1024 * 1024)));
        const QString file = mountPoint + "/in-pieces";
        QVERIFY(makeFragmentedFile(file, 400));
        const QList<Range> before = physicalRanges(file);
        QVERIFY2(before.size() > 100, qPrintable(QString::number(before.size())));
        const QList<Range> whole = physicalRanges(mountPoint + "/one-piece");
        QVERIFY(!whole.isEmpty());

        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir,
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(run.text().contains(mountPoint + ": defragment done ("), qPrintable(run.text()));
        const QList<Range> after = physicalRanges(file);

        const QString uuid = uuidOf(device);
        QString why;
        const auto beforeMap = readMap(stateDir + "/map-" + uuid + "-before.json", why);
        QVERIFY2(beforeMap, qPrintable(why));
        QVERIFY2(wrongMarks(*beforeMap, before).isEmpty(), qPrintable(wrongMarks(*beforeMap, before)));
        // Used cells go unmarked too, not only free ones.
        int onePieceOnly = 0;
        for (size_t cell = 0; cell < beforeMap->cells(); ++cell) {
            if (!overlapsCell(*beforeMap, cell, whole) || overlapsCell(*beforeMap, cell, before)) continue;
            ++onePieceOnly;
            QCOMPARE(int(beforeMap->fragmented[cell]), 0);
        }
        QVERIFY2(onePieceOnly > 0, "the file in one piece shares every cell with the fragmented one");

        const auto afterMap = readMap(stateDir + "/map-" + uuid + ".json", why);
        QVERIFY2(afterMap, qPrintable(why));
        const QList<Range> stillFragmented = after.size() > 1 ? after : QList<Range>{};
        QVERIFY2(wrongMarks(*afterMap, stillFragmented).isEmpty(),
                 qPrintable(QString("%1 extents now: ").arg(after.size()) + wrongMarks(*afterMap, stillFragmented)));

        // Figures only: no name from inside the filesystem.
        for (const char* kept : {"-before.json", ".json"}) {
            QFile text(stateDir + "/map-" + uuid + kept);
            QVERIFY(text.open(QIODevice::ReadOnly));
            QVERIFY(!text.readAll().contains("piece"));
        }
        if (!checkMaps) return;
        // The check's picture claims no marks it did not measure.
        const EngineRun check = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(check.exitCode == 0, qPrintable(check.text() + check.errors));
        const auto checked = readMap(stateDir + "/map-" + uuid + ".json", why);
        QVERIFY2(checked, qPrintable(why));
        QVERIFY(checked->hasPicture());
        QVERIFY(checked->made >= afterMap->made);
        QVERIFY2(check.text().contains(mountPoint + ": error record done"), qPrintable(check.text()));
        QVERIFY(!checked->hasMarks());
    }

    // Moves that free the blocks a file held: the picture after the run is
    // the one the kernel keeps once the journal is committed, the same used
    // space a map made a little later shows, not the old blocks and the new.
    void afterMapShowsTheSpaceTheMovesFreed() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 512, kExt4Blocks4k));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "freed");
        QVERIFY(!mountPoint.isEmpty());
        // 64 MiB in 16 KiB pieces: moved whole into new blocks, its old ones freed.
        QVERIFY(makeFileInPieces(mountPoint + "/in-pieces", 16384, 4));
        QVERIFY(physicalRanges(mountPoint + "/in-pieces").size() > 1000);

        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir,
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(run.text().contains(QRegularExpression(QRegularExpression::escape(mountPoint) +
                                                        R"(: defragment done \(fragmentation 100% -> \d+%, 1 file )")),
                 qPrintable(run.text()));
        QVERIFY(physicalRanges(mountPoint + "/in-pieces").size() < 500);
        const QString uuid = uuidOf(device);
        QString why;
        const auto afterRun = readMap(stateDir + "/map-" + uuid + ".json", why);
        QVERIFY2(afterRun, qPrintable(why));
        const auto before = readMap(stateDir + "/map-" + uuid + "-before.json", why);
        QVERIFY2(before, qPrintable(why));

        // The journal committed now, as its own interval would commit it a few seconds later.
        QVERIFY(syncFilesystem(mountPoint));
        const EngineRun later = runEngine(config, {"map", mountPoint});
        QVERIFY2(later.exitCode == 0, qPrintable(later.text() + later.errors));
        const auto laterMap = readMap(stateDir + "/map-" + uuid + ".json", why);
        QVERIFY2(laterMap, qPrintable(why));
        QCOMPARE(laterMap->cellBytes, afterRun->cellBytes);
        const QString used = QString("before the run %1 MiB, after it %2 MiB, later %3 MiB")
                                 .arg(usedBytes(*before) >> 20)
                                 .arg(usedBytes(*afterRun) >> 20)
                                 .arg(usedBytes(*laterMap) >> 20);
        // Within a cell's rounding of each other, and as full as before the
        // moves: the file's data is in one place, not in two.
        QVERIFY2(qAbs(qint64(usedBytes(*afterRun)) - qint64(usedBytes(*laterMap))) <= qint64(4 * afterRun->cellBytes),
                 qPrintable(used));
        QVERIFY2(qAbs(qint64(usedBytes(*afterRun)) - qint64(usedBytes(*before))) <= 8 * 1024 * 1024, qPrintable(used));
    }

    // Nearly empty chunks before a free-space run, compact ones after: the
    // optimiser keeps both pictures, and the half-empty cells fall.
    void btrfsBalanceLeavesFewerHalfEmptyCells() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("btrfs.img", 512, kBtrfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "balance");
        QVERIFY(!mountPoint.isEmpty());
        QVERIFY(leaveNearlyEmptyChunks(mountPoint, randomBytes(1024 * 1024)));

        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir,
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/Q", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(run.text().contains(mountPoint + ": consolidate free space done ("), qPrintable(run.text()));

        const QString uuid = uuidOf(device);
        QString why;
        const auto before = readMap(stateDir + "/map-" + uuid + "-before.json", why);
        QVERIFY2(before, qPrintable(why));
        const auto after = readMap(stateDir + "/map-" + uuid + ".json", why);
        QVERIFY2(after, qPrintable(why));
        QCOMPARE(before->source, std::string("btrfs chunks"));
        QCOMPARE(after->source, std::string("btrfs chunks"));
        QCOMPARE(after->deviceBytes, quint64(512) * 1024 * 1024);
        // The chunks changed, the scale did not: the device's own, the same for both pictures.
        QCOMPARE(before->cellBytes, quint64(1024) * 1024);
        QCOMPARE(after->cellBytes, before->cellBytes);
        QCOMPARE(after->cells(), before->cells());
        QVERIFY(before->made <= after->made);
        const QString counts = QString("%1 half-empty data cells before, %2 after\n%3\n%4")
                                   .arg(halfEmptyDataCells(*before))
                                   .arg(halfEmptyDataCells(*after))
                                   .arg(QString::fromStdString(before->kinds), QString::fromStdString(after->kinds));
        QVERIFY2(halfEmptyDataCells(*before) >= 3, qPrintable(counts));
        QVERIFY2(halfEmptyDataCells(*after) < halfEmptyDataCells(*before), qPrintable(counts));
        // Metadata and system chunks are told apart from data.
        QVERIFY(after->kinds.find(char(disks::CellKind::Metadata)) != std::string::npos);
        QVERIFY(after->kinds.find(char(disks::CellKind::System)) != std::string::npos);
        QVERIFY(after->kinds.find(char(disks::CellKind::Free)) != std::string::npos);

        // A second run with nothing left to compact keeps the before of the one that did something.
        const QByteArray kept = [&] {
            QFile file(stateDir + "/map-" + uuid + "-before.json");
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const EngineRun again = runEngine(config, {"defrag", "/ALL", "/Q", "/NOPROMPT"});
        QVERIFY2(again.exitCode == 0, qPrintable(again.text() + again.errors));
        QFile file(stateDir + "/map-" + uuid + "-before.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto secondAfter = readMap(stateDir + "/map-" + uuid + ".json", why);
        QVERIFY2(secondAfter, qPrintable(why));
        if (secondAfter->sameCells(*after)) QCOMPARE(file.readAll(), kept);
    }

    // The check maps each mounted filesystem after its work; one it cannot
    // picture gets a map without cells that says why.
    void checkMapsAndSaysWhyNot() {
        LoopDisks disks;
        const QString ext4Device = disks.attach(disks.makeImage("ext4.img", 128, kExt4));
        const QString vfatDevice = disks.attach(disks.makeImage("vfat.img", 64, kVfat));
        QVERIFY(!ext4Device.isEmpty() && !vfatDevice.isEmpty());
        const QString ext4Mount = disks.mount(ext4Device, "ext4");
        QVERIFY(!ext4Mount.isEmpty());
        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir,
                                                 {"include = " + ext4Mount, "include = " + vfatDevice});
        const EngineRun run = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));

        QString why;
        const auto ext4Map = readMap(stateDir + "/map-" + uuidOf(ext4Device) + ".json", why);
        QVERIFY2(ext4Map, qPrintable(why));
        QVERIFY(ext4Map->hasPicture());
        QVERIFY(!QFile::exists(stateDir + "/map-" + uuidOf(ext4Device) + "-before.json"));

        const auto vfatMap = readMap(stateDir + "/map-" + uuidOf(vfatDevice) + ".json", why);
        QVERIFY2(vfatMap, qPrintable(why));
        QVERIFY(!vfatMap->hasPicture());
        QVERIFY2(!vfatMap->reason.empty(), "no reason for the missing picture");

        // `map` itself takes only a mounted filesystem it maintains.
        const EngineRun unmounted = runEngine(config, {"map", vfatDevice});
        QCOMPARE(unmounted.exitCode, 64);
        QVERIFY2(unmounted.errors.contains("is not a mounted filesystem the disk tools maintain"),
                 qPrintable(unmounted.errors));
    }

    void mapNeedsRootAndOneMountPoint_data() {
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("not root") << true << QStringList{"map", "/"} << 3 << "tidewick-disks: map needs root";
        QTest::newRow("no mount point") << false << QStringList{"map"} << 64 << "usage: tidewick-disks map MOUNT";
        QTest::newRow("two") << false << QStringList{"map", "/", "/"} << 64 << "usage: tidewick-disks map MOUNT";
        QTest::newRow("not maintained") << false << QStringList{"map", "/proc"} << 64
                                        << "/proc is not a mounted filesystem the disk tools maintain";
    }
    void mapNeedsRootAndOneMountPoint() {
        QFETCH(bool, asNobody);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString config = writeEngineConfig(dir.filePath("disks.conf"), dir.filePath("state"), {});
        QProcess process;
        setUpEngine(process, config);
        OtherUserStage stage;
        if (asNobody)
            process.start("setpriv", asOtherUser(stage.stage(enginePath()), arguments));
        else
            process.start(enginePath(), arguments);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), exitCode);
        const QStringList errors = QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(says), qPrintable(errors.first()));
        QVERIFY(!QDir(dir.filePath("state")).exists());
    }
};

QTEST_GUILESS_MAIN(TestSpaceMaps)
#include "test_space_maps.moc"
