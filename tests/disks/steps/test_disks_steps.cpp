// The disk engine on real filesystems: loop images made, mounted and
// damaged by the test, the real engine run as root through the config
// override with the automatic choice off and only the test's own filesystems
// included, so that nothing else on this machine is ever touched.

#include "DiskContents.h"
#include "EngineProcess.h"
#include "LoopDisks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList kExt4 = {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"};
const QStringList kBtrfs = {"mkfs.btrfs", "-q", "-f"};
const QStringList kXfs = {"mkfs.xfs", "-q", "-f"};
const QStringList kVfat = {"mkfs.vfat"};

QStringList mkfsFor(const QString& type) {
    if (type == "ext4") return kExt4;
    if (type == "btrfs") return kBtrfs;
    if (type == "vfat") return kVfat;
    return kXfs;
}

int imageSizeFor(const QString& type) { return type == "xfs" ? 300 : type == "btrfs" ? 256 : 128; }

// The mount point as the engine writes it: backslash and control bytes as \ooo.
QString escaped(const QString& target) {
    QString out;
    for (const char c : target.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\' || byte < 0x20 || byte == 0x7f)
            out += QString::asprintf("\\%03o", byte);
        else
            out += QChar(byte);
    }
    return out;
}

bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size() && file.flush();
}

QByteArray fileChecksum(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

QString stateText(const QString& stateDir, const QString& uuid) {
    QFile file(stateDir + "/fs-" + uuid + ".state");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The private record of where a defragmentation goes on, or "".
QString privateResumeText(const QString& stateDir, const QString& uuid) {
    const QStringList files = QDir(stateDir + "/private").entryList({"fs-" + uuid + ".resume-*"}, QDir::Files);
    if (files.size() != 1) return {};
    QFile file(stateDir + "/private/" + files.first());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Where the first block of a file lies, in its btrfs's own (logical)
// addresses, which FIEMAP gives as "physical"; -1 when it cannot be read.
qint64 firstExtentOf(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    alignas(struct fiemap) char buffer[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto* map = reinterpret_cast<struct fiemap*>(buffer);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const bool read = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1;
    ::close(fd);
    return read ? qint64(map->fm_extents[0].fe_physical) : -1;
}

// Overwrites the first data block of `file` in the btrfs mounted at
// `mountPoint` from `image`: found through the file's extent, then, with the
// filesystem unmounted, mapped to its place in the image and overwritten
// there. Leaves it unmounted.
bool damageFirstBlockOf(LoopDisks& disks, const QString& image, const QString& mountPoint, const QString& file) {
    const qint64 logical = firstExtentOf(mountPoint + "/" + file);
    if (logical < 0 || !syncFilesystem(mountPoint) || !disks.unmount(mountPoint)) return false;
    const ToolOutput map = runProgram("btrfs-map-logical", {"-l", QString::number(logical), "-b", "4096", image});
    const auto match = QRegularExpression(R"(mirror 1 logical \d+ physical (\d+))").match(map.output);
    if (map.exitCode != 0 || !match.hasMatch()) return false;
    QFile data(image);
    if (!data.open(QIODevice::ReadWrite) || !data.seek(match.captured(1).toLongLong())) return false;
    QByteArray block = data.read(4096);
    if (block.size() != 4096) return false;
    for (char& c : block) c = char(~c);
    return data.seek(match.captured(1).toLongLong()) && data.write(block) == block.size() && data.flush();
}

// A btrfs image, mounted, with a 1 MiB file "victim" and a sound 4 MiB "keeper"
// beside it. Gives the mount point and the device, or "" when it cannot be made.
QString mountBtrfsWithVictim(LoopDisks& disks, QString& device) {
    const QString image = disks.makeImage("btrfs.img", 256, kBtrfs);
    device = disks.attach(image);
    if (device.isEmpty()) return {};
    const QString mountPoint = disks.mount(device, "btrfs");
    if (mountPoint.isEmpty() || !writeFile(mountPoint + "/victim", randomBytes(1024 * 1024)) ||
        !writeFile(mountPoint + "/keeper", randomBytes(4 * 1024 * 1024)) || !syncFilesystem(mountPoint))
        return {};
    return mountPoint;
}

// The same, with a data block of "victim" damaged while it was unmounted.
QString mountDamagedBtrfs(LoopDisks& disks, QString& device) {
    const QString mountPoint = mountBtrfsWithVictim(disks, device);
    if (mountPoint.isEmpty() || !damageFirstBlockOf(disks, disks.path("btrfs.img"), mountPoint, "victim")) return {};
    return disks.mount(device, "btrfs");
}

// Reads a file to its end from the disk: a damaged block fails the read, and
// the kernel counts it. The page cache is passed by: an unmount does not end a
// filesystem that another test's private mount namespace still holds (the fake
// smartctl's), and its cache would then give the sound data again.
void readWhole(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (fd < 0) return;
    constexpr size_t kChunk = 64 * 1024;
    if (void* buffer = std::aligned_alloc(4096, kChunk)) {
        // A chunk that fails is passed over, so that the rest is read too.
        for (off_t at = 0;; at += kChunk) {
            const ssize_t got = ::pread(fd, buffer, kChunk, at);
            if (got == 0 || (got < 0 && errno != EIO)) break;
        }
        std::free(buffer);
    }
    ::close(fd);
}

// The fields of /proc/PID/stat after the command name, numbered as proc(5) numbers them, from 0.
QStringList statFields(int pid) {
    QFile file(QString("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return {};
    return QStringList{text.left(text.indexOf(' ')), text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1)} +
           text.mid(close + 2).split(' ', Qt::SkipEmptyParts);
}

QList<int> childrenOf(int pid) {
    QList<int> children;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const int candidate = name.toInt(&number);
        if (!number) continue;
        const QStringList stat = statFields(candidate);
        if (stat.size() > 3 && stat[3].toInt() == pid) children << candidate;
    }
    return children;
}

// The sum of the filesystem's device error counters, as `btrfs device stats` shows them; -1 when unreadable.
qint64 btrfsDeviceErrors(const QString& mountPoint) {
    const ToolOutput out = runProgram("btrfs", {"device", "stats", "--", mountPoint});
    if (out.exitCode != 0) return -1;
    qint64 sum = 0;
    const QRegularExpression counter(R"(^\[[^\]]+\]\.\w+\s+(\d+)$)", QRegularExpression::MultilineOption);
    for (auto match = counter.globalMatch(out.output); match.hasNext();) sum += match.next().captured(1).toLongLong();
    return sum;
}

QString deviceErrors(qint64 count) {
    return QString::number(count) + (count == 1 ? " device error" : " device errors");
}

bool writeSysfs(const QString& path, const QByteArray& value) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
}

// The calls of a trace made on a handle below `mountPoint` (strace -y names
// each handle's path in angle brackets after its number).
QStringList callsBelow(const QString& traceLog, const QString& call, const QString& mountPoint) {
    QFile file(traceLog);
    if (!file.open(QIODevice::ReadOnly)) return {"the trace cannot be read"};
    QStringList found;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
        if (line.contains(call + "(") && line.contains("<" + mountPoint)) found << line;
    return found;
}

// The opens in a trace of a name below `mountPoint`: by its whole path, or
// relative to a folder at or below it.
QStringList namesOpenedBelow(const QString& traceLog, const QString& mountPoint) {
    QFile file(traceLog);
    if (!file.open(QIODevice::ReadOnly)) return {"the trace cannot be read"};
    const QString root = QRegularExpression::escape(mountPoint);
    const QRegularExpression below(R"(\bopen(at)?\((\d+<)" + root + R"((/[^>]*)?>, "|[^"]*")" + root + "/)");
    QStringList found;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
        if (below.match(line).hasMatch()) found << line;
    return found;
}

// The programs a trace shows started.
QStringList programsStarted(const QString& traceLog) {
    QFile file(traceLog);
    if (!file.open(QIODevice::ReadOnly)) return {"the trace cannot be read"};
    QStringList found;
    const QRegularExpression exec("execve\\(\"([^\"]+)\"");
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        const auto match = exec.match(line);
        if (match.hasMatch() && !line.contains("ENOENT")) found << match.captured(1);
    }
    return found;
}

// The programs a trace shows started, but for the engine itself.
QStringList toolsIn(const QString& traceLog) {
    QStringList tools = programsStarted(traceLog);
    tools.removeAll(enginePath());
    return tools;
}

// A files-only run with nothing due: it says the last measurement over
// `files` files needs no defragmentation, reads no folder of the filesystem
// and starts no tool. The caller checks QTest::currentTestFailed().
void verifyNothingDueRun(const QString& config, const QStringList& arguments, const QString& traceLog,
                         const QString& mountPoint, int files) {
    const EngineRun run = runEngineTraced(config, arguments, traceLog, "execve,getdents64");
    QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
    QVERIFY2(run.text().contains(mountPoint + ": defragment skipped (last measurement ") &&
                 run.text().contains(
                     QString("over %1 files, no defragmentation needed; next measurement after ").arg(files)),
             qPrintable(run.text()));
    QCOMPARE(callsBelow(traceLog, "getdents64", mountPoint), QStringList{});
    QCOMPARE(toolsIn(traceLog), QStringList{});
}

// A layout of files for the figure's table, written on `mountPoint`: the
// files that must be moved in `moved`, those that must stay as they are in
// `kept` (a few of each kind are enough to tell).
bool writeLayout(const QString& layout, const QString& mountPoint, QStringList& moved, QStringList& kept) {
    if (layout == "one big file in pieces among many small whole ones") {
        if (!QDir().mkpath(mountPoint + "/small")) return false;
        for (int i = 0; i < 2000; ++i) {
            const QString name = mountPoint + QString("/small/f%1").arg(i);
            if (!writeFile(name, randomBytes(4096 * (1 + i % 3)))) return false;
            if (i % 700 == 0) kept << name;
        }
        moved << mountPoint + "/big";
        // 48 MiB in 3072 pieces.
        return makeFileInPieces(mountPoint + "/big", 12288, 4) && syncFilesystem(mountPoint);
    }
    if (layout == "many small files in pieces") {
        for (int i = 0; i < 40; ++i) {
            const QString name = mountPoint + QString("/f%1").arg(i);
            // xfs may give the two files that take turns allocation groups of
            // their own, and so one whole file; the row counts on 40 in pieces.
            bool inPieces = false;
            for (int attempt = 0; attempt < 5 && !inPieces; ++attempt)
                inPieces = makeFragmentedFile(name, 64) && extentCount(name) > 50;
            if (!inPieces) return false;
            if (i % 13 == 0) moved << name;
        }
        return true;
    }
    if (layout == "all whole") {
        for (int i = 0; i < 50; ++i) {
            const QString name = mountPoint + QString("/f%1").arg(i);
            if (!writeFile(name, randomBytes(1024 * 1024))) return false;
            if (i % 17 == 0) kept << name;
        }
        return syncFilesystem(mountPoint);
    }
    if (layout == "shared extents") {
        kept << mountPoint + "/shared" << mountPoint + "/copy";
        // The whole file first: written after the file in pieces, it could be
        // given the holes that file's partner left, on a loaded machine where
        // writeback takes it a few pages at a time.
        return writeFile(mountPoint + "/whole", randomBytes(4 * 1024 * 1024)) && syncFilesystem(mountPoint) &&
               extentCount(mountPoint + "/whole") == 1 && makeFragmentedFile(mountPoint + "/shared", 1000) &&
               runProgram("cp", {"--reflink=always", "--", mountPoint + "/shared", mountPoint + "/copy"}).exitCode ==
                   0 &&
               syncFilesystem(mountPoint);
    }
    return false;
}

QMap<QString, int> extentCounts(const QStringList& files) {
    QMap<QString, int> counts;
    for (const QString& file : files) counts[file] = extentCount(file);
    return counts;
}

}  // namespace

class TestDisksSteps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_LOOP_DEVICES(); }

    void defragLowersExtentCount_data() {
        QTest::addColumn<QString>("dirName");
        QTest::newRow("plain") << "hdd";
        QTest::newRow("newline, backquotes, $()") << "new\nline `touch pwned` $(touch pwned)";
    }

    void defragLowersExtentCount() {
        QFETCH(QString, dirName);
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 128, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, dirName);
        QVERIFY(!mountPoint.isEmpty());
        const QString file = mountPoint + "/fragmented";
        QVERIFY(makeFragmentedFile(file, 1500));
        const int before = extentCount(file);
        QVERIFY2(before > 500, qPrintable(QString::number(before)));
        const QByteArray content = fileChecksum(file);

        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + device, "treat-as = " + device + " hdd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(run.text().contains(escaped(mountPoint) + ": defragment done (fragmentation "),
                 qPrintable(run.linesStartingWith(disks.path("")).join('\n')));
        QVERIFY(run.text().contains(escaped(mountPoint) + ": trim skipped (a hard disk is not trimmed)"));
        const int after = extentCount(file);
        QVERIFY2(after >= 1 && after < before / 10, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
        QCOMPARE(fileChecksum(file), content);
        QVERIFY(run.lines.last().startsWith("Summary: 1 done, "));
        QVERIFY(!QFile::exists("pwned") && !QFile::exists(disks.path("pwned")));
    }

    void trimReportsBytes_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("dirName");
        QTest::newRow("ext4") << "ext4"
                              << "ssd";
        QTest::newRow("btrfs, blanks") << "btrfs"
                                       << "solid state";
        QTest::newRow("xfs, newline and backquotes") << "xfs"
                                                     << "new\nline `touch pwned`";
        QTest::newRow("ext4, --help") << "ext4"
                                      << "--help";
    }

    void trimReportsBytes() {
        QFETCH(QString, type);
        QFETCH(QString, dirName);
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("trim.img", imageSizeFor(type), mkfsFor(type)));
        QVERIFY(!device.isEmpty());
        // btrfs turns on discard by itself where the device can trim, and is then not trimmed.
        const QString mountPoint =
            disks.mount(device, dirName, type == "btrfs" ? QStringList{"nodiscard"} : QStringList{});
        QVERIFY(!mountPoint.isEmpty());
        QVERIFY(writeFile(mountPoint + "/data", randomBytes(8 * 1024 * 1024)));
        QVERIFY(QFile::remove(mountPoint + "/data"));
        QVERIFY(syncFilesystem(mountPoint));

        // A mount point with a newline cannot stand in a config line: the device names it.
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + device, "treat-as = " + device + " ssd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        const auto match = QRegularExpression("^" + QRegularExpression::escape(escaped(mountPoint)) +
                                                  R"(: trim done \((\d+(?:\.\d)?) (bytes?|KiB|MiB|GiB) trimmed\)$)",
                                              QRegularExpression::MultilineOption)
                               .match(run.text());
        QVERIFY2(match.hasMatch(), qPrintable(run.linesStartingWith(disks.path("")).join('\n')));
        QVERIFY(match.captured(1).toDouble() > 0);
        QVERIFY(!QFile::exists(disks.path("pwned")) && !QFile::exists("pwned"));

        // The interval holds: the next files-only run leaves it.
        const EngineRun again = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.text().contains(escaped(mountPoint) + ": trim skipped (last trim " +
                                       QDate::currentDate().toString(Qt::ISODate) + "T"),
                 qPrintable(again.text()));
    }

    // Found clean, then damaged and read: the check that sees the new device
    // errors scrubs in the same run and tells the damage once, with one count;
    // later checks with nothing new tell it as still there, with the same count.
    void btrfsDamageToldOnceAndInTime() {
        LoopDisks disks;
        QString device;
        QString mountPoint = mountBtrfsWithVictim(disks, device);
        QVERIFY(!mountPoint.isEmpty());
        const QString uuid = uuidOf(device);
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + device, "treat-as = " + device + " hdd"});
        const EngineRun clean = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(clean.exitCode == 0, qPrintable(clean.text() + clean.errors));
        QCOMPARE(clean.linesStartingWith(mountPoint + ": "),
                 QStringList({mountPoint + ": device stats done (no device errors recorded)",
                              mountPoint + ": scrub done (no errors found)"}));

        QVERIFY(damageFirstBlockOf(disks, disks.path("btrfs.img"), mountPoint, "victim"));
        mountPoint = disks.mount(device, "btrfs");
        QVERIFY(!mountPoint.isEmpty());
        readWhole(mountPoint + "/victim");
        const qint64 errors = btrfsDeviceErrors(mountPoint);
        QVERIFY2(errors > 0, qPrintable(QString::number(errors)));

        // The scrub was done today: only the new errors bring it on now.
        const EngineRun plan = runEngine(config, {"scandskw", "/A", "/N", "--plan"});
        QVERIFY2(plan.text().contains(mountPoint + ": scrub would run (" +
                                      deviceErrors(errors).replace("device", "new device") +
                                      " since the last complete scrub; scrubbed now to find what they damaged"),
                 qPrintable(plan.text()));
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QString advice =
            "restore each damaged file from a backup or delete it, then Check now; if the damage "
            "grows, the disk may be failing";
        const EngineRun found = runEngine(config, {"--progress", "scandskw", "/A", "/N"});
        QVERIFY2(found.exitCode == 1, qPrintable(found.text() + found.errors));
        QCOMPARE(found.linesStartingWith(mountPoint + ": "),
                 QStringList({mountPoint + QString(": device stats problem found (%1, %2 in all)")
                                               .arg(deviceErrors(errors).replace("device", "new device"))
                                               .arg(errors),
                              mountPoint +
                                  ": scrub problem found (damage found: 1 block that cannot be corrected, in "
                                  "1 file; " +
                                  advice + ")"}));
        // The kernel names the damaged file: to root's stderr (the journal), never to the lines users read.
        QVERIFY2(found.errors.contains("tidewick-disks: " + mountPoint + ": a damaged file: victim\n"),
                 qPrintable(found.errors));
        QVERIFY(!found.text().contains("victim"));
        // The same count as data, for the notices and the window.
        const QString finding = "@finding damage " + mountPoint + " " + uuid + " scrub count=1 files=1 since=" + today;
        QCOMPARE(found.linesStartingWith("@finding damage "), QStringList{finding + " change=new corrected=0"});

        // Twice more, with nothing new: the same count, still damaged since the day it was found.
        const QString still = mountPoint + ": scrub problem found (still damaged since " + today +
                              ": 1 block that cannot be corrected, in 1 file; " + advice + ")";
        for (int again = 0; again < 2; ++again) {
            const EngineRun later = runEngine(config, {"--progress", "scandskw", "/A", "/N"});
            QVERIFY2(later.exitCode == 1, qPrintable(later.text() + later.errors));
            QCOMPARE(later.linesStartingWith("@finding damage "),
                     QStringList{finding + " change=unchanged corrected=0"});
            QCOMPARE(later.linesStartingWith(mountPoint + ": "),
                     QStringList({still, mountPoint + ": device stats done (no new device errors since the last "
                                                      "complete scrub)"}));
        }

        // The optimiser leaves it alone, with the same count.
        const EngineRun optimise = runEngine(config, {"defrag", "/ALL", "/NOPROMPT"});
        QVERIFY2(optimise.exitCode == 0, qPrintable(optimise.text()));
        QVERIFY2(optimise.text().contains(mountPoint + ": skipped (damaged since " + today +
                                          ": 1 block that a scrub could not correct, in 1 file;"),
                 qPrintable(optimise.text()));

        // status gives the verdict as data; what any user can read names no file.
        const EngineRun json = runEngine(config, {"status", "--json"}, 20000);
        QCOMPARE(json.exitCode, 0);
        const QJsonArray rows = QJsonDocument::fromJson(json.text().toUtf8()).array();
        QCOMPARE(rows.size(), 1);
        const QJsonObject verdict = rows[0].toObject()["verdict"].toObject();
        QCOMPARE(verdict["kind"].toString(), QString("attention"));
        QCOMPARE(verdict["damaged_files"].toInt(), 1);
        QCOMPARE(verdict["damaged_blocks"].toInt(), 1);
        QVERIFY2(verdict["since"].toString().startsWith(today + "T"), qPrintable(verdict["since"].toString()));
        QCOMPARE(verdict["change"].toString(), QString("unchanged"));
        QVERIFY2(verdict["advice"].toString().startsWith("Restore each damaged file from a backup or delete it"),
                 qPrintable(verdict["advice"].toString()));
        // Root ran it, and root alone sees the names.
        QCOMPARE(rows[0].toObject()["damaged_file_names"].toArray(), QJsonArray{"victim"});
        const QString state = stateText(disks.path("state"), uuid);
        QVERIFY2(state.contains("damage = 1 1 ") && !state.contains("victim"), qPrintable(state));
        const QString kept = disks.path("state/private/fs-" + uuid + ".damaged");
        QVERIFY(QFile::exists(kept));
        QCOMPARE(int(QFile::permissions(kept) & (QFile::ReadOther | QFile::ReadGroup)), 0);
        const EngineRun words = runEngine(config, {"status"}, 20000);
        QVERIFY2(words.lines.contains("  needs attention: 1 damaged file (1 block that cannot be corrected), "
                                      "damaged since " +
                                      today) &&
                     words.text().contains("  what to do: Restore each damaged file") &&
                     words.lines.contains("  damaged file: victim"),
                 qPrintable(words.text()));
    }

    // The kernel's counters keep the errors of a block long gone; a clean scrub
    // acknowledges them, and only errors beyond those hold the filesystem back.
    void btrfsFoundCleanAgainOnceTheDamageIsGone() {
        LoopDisks disks;
        QString device;
        QString mountPoint = mountDamagedBtrfs(disks, device);
        QVERIFY(!mountPoint.isEmpty());
        const QString uuid = uuidOf(device);
        QVERIFY(!uuid.isEmpty());
        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir,
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});

        const EngineRun first = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(first.exitCode == 1, qPrintable(first.text() + first.errors));
        QVERIFY2(first.text().contains(mountPoint + ": scrub problem found (damage found: 1 block that cannot be "
                                                    "corrected, in 1 file;"),
                 qPrintable(first.text()));
        const qint64 counted = btrfsDeviceErrors(mountPoint);
        QVERIFY2(counted > 0, qPrintable(QString::number(counted)));

        // The user gives up the damaged file; its blocks are no longer the filesystem's.
        QVERIFY(QFile::remove(mountPoint + "/victim"));
        QCOMPARE(runProgram("btrfs", {"filesystem", "sync", "--", mountPoint}).exitCode, 0);

        // Scrubbed again at once, not a month later, and before the counters are judged.
        const EngineRun plan = runEngine(config, {"scandskw", "/A", "/N", "--plan"});
        QVERIFY2(plan.text().contains(mountPoint + ": scrub would run (the last check found a problem; scrubbed "
                                                   "again to find it clean"),
                 qPrintable(plan.text()));
        const EngineRun second = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(second.exitCode == 0, qPrintable(second.text() + second.errors));
        const QStringList secondLines = second.linesStartingWith(mountPoint + ": ");
        const QStringList cleanAgain{mountPoint + ": scrub done (no errors found)",
                                     mountPoint +
                                         ": device stats done (no new device errors since the last "
                                         "complete scrub)"};
        QCOMPARE(secondLines, cleanAgain);
        const QString state = stateText(stateDir, uuid);
        QVERIFY2(state.contains(QString("btrfs-errors-acknowledged = %1\n").arg(counted)), qPrintable(state));
        QVERIFY2(state.contains("problem-found = no"), qPrintable(state));
        // Found clean: no damaged file is kept for root any more.
        QVERIFY(!QFile::exists(stateDir + "/private/fs-" + uuid + ".damaged"));
        QVERIFY2(!state.contains("btrfs-damaged-block"), qPrintable(state));

        // Clean from now on, although the kernel still counts the old errors.
        const EngineRun third = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(third.exitCode == 0, qPrintable(third.text() + third.errors));
        QVERIFY2(third.text().contains(mountPoint + ": scrub skipped (last scrub " +
                                       QDate::currentDate().toString(Qt::ISODate) + "T"),
                 qPrintable(third.text()));
        QVERIFY(third.text().contains(mountPoint + ": device stats done (no new device errors since the last "
                                                   "complete scrub)"));
        const EngineRun optimise = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(optimise.exitCode == 0, qPrintable(optimise.text() + optimise.errors));
        QVERIFY2(optimise.text().contains(mountPoint + ": defragment done ("), qPrintable(optimise.text()));
        QVERIFY(!optimise.text().contains(mountPoint + ": skipped ("));
        QCOMPARE(btrfsDeviceErrors(mountPoint), counted);

        // Damage met later counts as new, told apart from the old, and scrubbed for in the same check.
        QVERIFY(writeFile(mountPoint + "/victim2", randomBytes(1024 * 1024)));
        QVERIFY(damageFirstBlockOf(disks, disks.path("btrfs.img"), mountPoint, "victim2"));
        mountPoint = disks.mount(device, "btrfs");
        QVERIFY(!mountPoint.isEmpty());
        readWhole(mountPoint + "/victim2");  // fails at the damaged block, which the kernel counts
        const qint64 now = btrfsDeviceErrors(mountPoint);
        QVERIFY2(now > counted, qPrintable(QString("%1 -> %2").arg(counted).arg(now)));
        const EngineRun fourth = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(fourth.exitCode == 1, qPrintable(fourth.text() + fourth.errors));
        QVERIFY2(fourth.text().contains(
                     mountPoint + QString(": device stats problem found (%1 new device error").arg(now - counted)) &&
                     fourth.text().contains(QString(", %1 in all)").arg(now)) &&
                     fourth.text().contains(mountPoint + ": scrub problem found (damage found: 1 block that cannot be "
                                                         "corrected, in 1 file;"),
                 qPrintable(fourth.text()));
        const EngineRun refused = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(refused.text().contains(mountPoint + ": skipped (damaged since " +
                                         QDate::currentDate().toString(Qt::ISODate) +
                                         ": 1 block that a scrub could not correct, in 1 file;"),
                 qPrintable(refused.text()));
    }

    void balanceFreesHalfEmptyChunks() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("btrfs.img", 512, kBtrfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "balance");
        QVERIFY(!mountPoint.isEmpty());
        const QByteArray block = randomBytes(1024 * 1024);
        QVERIFY(leaveNearlyEmptyChunks(mountPoint, block));
        const qint64 before = btrfsDataAllocated(mountPoint);
        QVERIFY(before > 0);

        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/Q", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        const auto match = QRegularExpression(QRegularExpression::escape(mountPoint) +
                                              R"(: consolidate free space done \((\d+) chunks? freed\))")
                               .match(run.text());
        QVERIFY2(match.hasMatch(), qPrintable(run.linesStartingWith(disks.path("")).join('\n')));
        QVERIFY2(match.captured(1).toInt() > 0, qPrintable(run.linesStartingWith(disks.path("")).join('\n')));
        const qint64 after = btrfsDataAllocated(mountPoint);
        QVERIFY2(after < before, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
        for (int i = 0; i < 300; i += 15)
            QCOMPARE(fileChecksum(mountPoint + QString("/fill-%1").arg(i, 3, 10, QChar('0'))),
                     QCryptographicHash::hash(block, QCryptographicHash::Sha256).toHex());
    }

    void btrfsDefragLeavesSharedDataAlone() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("btrfs.img", 256, kBtrfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "btrfs", {"nodiscard"});
        QVERIFY(!mountPoint.isEmpty());
        QVERIFY(makeFragmentedFile(mountPoint + "/alone", 1000));
        QVERIFY(makeFragmentedFile(mountPoint + "/shared", 1000));
        QCOMPARE(runProgram("cp", {"--reflink=always", "--", mountPoint + "/shared", mountPoint + "/copy"}).exitCode,
                 0);
        QVERIFY(makeFragmentedFile(mountPoint + "/small", 200));  // small, and moved as well
        QVERIFY(syncFilesystem(mountPoint));
        const int alone = extentCount(mountPoint + "/alone"), shared = extentCount(mountPoint + "/shared"),
                  small = extentCount(mountPoint + "/small");
        QVERIFY(alone > 500 && shared > 500 && small > 100);
        const QByteArray content = fileChecksum(mountPoint + "/alone");

        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(QRegularExpression(
                     QRegularExpression::escape(mountPoint) +
                     R"(: defragment done \(fragmentation \d+% -> [0-4]%, 2 files defragmented, extents \d+ -> \d\))")
                     .match(run.text())
                     .hasMatch(),
                 qPrintable(run.linesStartingWith(disks.path("")).join('\n')));
        QVERIFY(extentCount(mountPoint + "/alone") < 10);
        QCOMPARE(fileChecksum(mountPoint + "/alone"), content);
        QCOMPARE(extentCount(mountPoint + "/shared"), shared);
        QVERIFY(extentCount(mountPoint + "/small") < small);

        // With a snapshot, the whole step is left out.
        QCOMPARE(runProgram("btrfs", {"subvolume", "snapshot", "--", mountPoint, mountPoint + "/snapshot"}).exitCode,
                 0);
        const EngineRun withSnapshot = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QCOMPARE(withSnapshot.exitCode, 0);
        QVERIFY2(withSnapshot.text().contains(mountPoint + ": defragment skipped (it has snapshots"),
                 qPrintable(withSnapshot.text()));
    }

    // The one figure on every filesystem type, over layouts that an average
    // of extents hid: what it is before, which files are moved, what it is
    // after; `status --json` keeps the same figures, and a fresh measurement
    // of the tree gives the figure after again.
    void fragmentationFigureAndChoice_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("lowest");   // the figure before, at least
        QTest::addColumn<int>("highest");  // and at most
        QTest::addColumn<int>("chosen");   // files moved
        const QStringList layouts = {"one big file in pieces among many small whole ones", "many small files in pieces",
                                     "all whole"};
        const QList<QList<int>> expected = {{65, 90, 1}, {95, 100, 40}, {0, 1, 0}};
        for (const QString& type : QStringList{"ext4", "btrfs", "xfs"})
            for (int i = 0; i < layouts.size(); ++i)
                QTest::newRow(qPrintable(type + ", " + layouts[i]))
                    << type << layouts[i] << expected[i][0] << expected[i][1] << expected[i][2];
        // Files that share their blocks are left out of the figure and never moved.
        QTest::newRow("btrfs, shared extents") << "btrfs"
                                               << "shared extents" << 0 << 1 << 0;
    }

    void fragmentationFigureAndChoice() {
        QFETCH(QString, type);
        QFETCH(QString, layout);
        QFETCH(int, lowest);
        QFETCH(int, highest);
        QFETCH(int, chosen);
        LoopDisks disks;
        const QStringList mkfs = type == "xfs" ? kXfs + QStringList{"-m", "reflink=0"} : mkfsFor(type);
        const QString device = disks.attach(disks.makeImage("fs.img", 512, mkfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        QStringList moved, kept;
        QVERIFY(writeLayout(layout, mountPoint, moved, kept));
        const QMap<QString, int> movedBefore = extentCounts(moved), keptBefore = extentCounts(kept);
        for (const QString& file : moved)
            QVERIFY2(movedBefore[file] > 50, qPrintable(file + ": " + QString::number(movedBefore[file])));

        const QString stateDir = disks.path("state");
        const QStringList lines{"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"};
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir, lines);
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        const auto line = QRegularExpression("^" + QRegularExpression::escape(mountPoint) +
                                                 R"(: defragment done \(fragmentation (\d+)%(?: -> (\d+)%)?, (.*)\)$)",
                                             QRegularExpression::MultilineOption)
                              .match(run.text());
        QVERIFY2(line.hasMatch(), qPrintable(run.text()));
        const int before = line.captured(1).toInt();
        const int after = line.captured(2).isEmpty() ? before : line.captured(2).toInt();
        QVERIFY2(before >= lowest && before <= highest, qPrintable(line.captured(0)));
        if (chosen == 0) {
            QVERIFY2(line.captured(3) == "no defragmentation needed", qPrintable(line.captured(0)));
        } else {
            QVERIFY2(after <= 3, qPrintable(line.captured(0)));
            // "1 file defragmented, ..." and xfs's "1 fragmented file, ...".
            QVERIFY2(line.captured(3).startsWith(QString::number(chosen) + " "), qPrintable(line.captured(0)));
        }
        for (const QString& file : moved) {
            const int now = extentCount(file);
            QVERIFY2(now >= 1 && now < 10,
                     qPrintable(QString("%1: %2 -> %3").arg(file).arg(movedBefore[file]).arg(now)));
        }
        QCOMPARE(extentCounts(kept), keptBefore);

        // The figures as any user reads them: the same on every type, under the same keys.
        QString all;
        const QJsonObject row = statusOf(config, mountPoint, all);
        QVERIFY2(!row.isEmpty(), qPrintable(all));
        const QJsonObject figures = row.value("last_optimise").toObject().value("figures").toObject();
        QCOMPARE(figures.value("fragmentation_before").toInt(-1), before);
        QCOMPARE(figures.value("fragmentation_after").toInt(-1), after);
        QCOMPARE(figures.value("fragmented_files").toInt(-1), chosen);
        if (type != "xfs") QCOMPARE(figures.value("files_moved").toInt(-1), chosen);
        if (chosen > 0) {
            QVERIFY2(figures.value("extents_before").toInt() > 50 * chosen, qPrintable(all));
            QVERIFY2(figures.value("extents_after").toInt() < figures.value("extents_before").toInt(), qPrintable(all));
        }

        // Measured afresh, the same tree gives the figure after again.
        const QString always =
            writeEngineConfig(disks.path("always.conf"), stateDir, lines + QStringList{"measure-days = 0"});
        const EngineRun again = runEngine(always, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(again.exitCode == 0, qPrintable(again.text() + again.errors));
        const auto fresh =
            QRegularExpression(QRegularExpression::escape(mountPoint) +
                               R"(: defragment done \(fragmentation (\d+)%, no defragmentation needed\))")
                .match(again.text());
        QVERIFY2(fresh.hasMatch(), qPrintable(again.text()));
        QVERIFY2(qAbs(fresh.captured(1).toInt() - after) <= 2,
                 qPrintable(QString("after the run %1%, measured afresh %2%").arg(after).arg(fresh.captured(1))));
    }

    // One big file moves the progress by its data as it goes: @percent
    // between 0 and 100 while its single file is moved. A real run tells it
    // at most once a second; the test's seam lets it out at every piece, so
    // that a file which moves at once still shows its pieces.
    void progressInsideOneBigFile() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 160, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "big");
        QVERIFY(!mountPoint.isEmpty());
        // 48 MiB in 768 pieces: three of the mover's calls.
        QVERIFY(makeFileInPieces(mountPoint + "/big", 12288, 16));
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun run = runEngineWith(config, {"--progress", "defrag", "/ALL", "/U", "/NOPROMPT"},
                                            {"TIDEWICK_TEST_PROGRESS_EVERY_MS=0"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        QVERIFY2(run.text().contains(mountPoint + ": defragment done (fragmentation 100% -> "), qPrintable(run.text()));
        QList<double> percents;
        bool inDefragment = false;
        for (const QString& line : run.lines) {
            if (line.startsWith("@step ")) inDefragment = line.contains(" defragment " + mountPoint);
            if (inDefragment && line.startsWith("@percent ")) percents << line.mid(9).toDouble();
        }
        const QString seen = QString("@percent %1").arg([&] {
            QStringList words;
            for (double p : percents) words << QString::number(p);
            return words.join(' ');
        }());
        QVERIFY2(!percents.isEmpty() && percents.last() == 100, qPrintable(seen));
        int between = 0;
        for (int i = 0; i < percents.size(); ++i) {
            QVERIFY2(percents[i] >= 0 && percents[i] <= 100, qPrintable(seen));
            if (i > 0) QVERIFY2(percents[i] >= percents[i - 1], qPrintable(seen));
            if (percents[i] > 0 && percents[i] < 100) ++between;
        }
        QVERIFY2(between > 0, qPrintable(seen));
        QVERIFY2(run.text().contains("@files 0 1"), qPrintable(run.text()));
    }

    void unmountedDeviceIsCheckedReadOnly_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("damage");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("sigchldIgnored");  // the engine started by a parent that ignores SIGCHLD
        QTest::newRow("ext4 damaged") << "ext4" << true << 1 << "read-only check problem found (e2fsck found errors"
                                      << false;
        QTest::newRow("ext4 damaged, SIGCHLD ignored")
            << "ext4" << true << 1 << "read-only check problem found (e2fsck found errors" << true;
        QTest::newRow("ext4 clean") << "ext4" << false << 0 << "read-only check done (no errors found)" << false;
        QTest::newRow("xfs clean") << "xfs" << false << 0 << "read-only check done (no errors found)" << false;
        QTest::newRow("vfat clean") << "vfat" << false << 0 << "read-only check done (no errors found)" << false;
    }

    void unmountedDeviceIsCheckedReadOnly() {
        QFETCH(QString, type);
        QFETCH(bool, damage);
        QFETCH(int, exitCode);
        QFETCH(QString, outcome);
        QFETCH(bool, sigchldIgnored);
        LoopDisks disks;
        const QString image = disks.makeImage("unmounted.img", imageSizeFor(type), mkfsFor(type));
        QVERIFY(!image.isEmpty());
        if (damage) {
            // The root folder's link count made wrong, as a crash could leave it.
            QCOMPARE(runProgram("debugfs", {"-w", "-R", "set_inode_field <2> links_count 9", image}).exitCode, 0);
            QVERIFY(runProgram("e2fsck", {"-f", "-n", "--", image}).exitCode & 4);
        }
        const QString device = disks.attach(image);
        QVERIFY(!device.isEmpty());
        const QByteArray before = LoopDisks::checksum(image);

        const QString config =
            writeEngineConfig(disks.path("disks.conf"), disks.path("state"), {"include = " + device});
        EngineRun run;
        if (sigchldIgnored) {
            // The ignored SIGCHLD goes with the exec; the engine must still reap its tools and read their ends.
            QProcess engine;
            setUpEngine(engine, config);
            engine.setProgram("/usr/bin/python3");
            engine.setArguments({"-c",
                                 "import os, signal, sys\n"
                                 "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                                 "os.execv(sys.argv[1], sys.argv[1:])\n",
                                 enginePath(), "scandskw", "/A", "/N"});
            engine.start();
            QVERIFY2(engine.waitForFinished(60000), "the engine did not end within a minute");
            run.exitCode = engine.exitCode();
            run.lines = QString::fromUtf8(engine.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            run.errors = QString::fromUtf8(engine.readAllStandardError());
        } else {
            run = runEngine(config, {"scandskw", "/A", "/N"});
        }
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.text() + run.errors));
        QVERIFY2(run.text().contains(device + ": " + outcome),
                 qPrintable(run.linesStartingWith(disks.path("")).join('\n')));
        QCOMPARE(LoopDisks::checksum(image), before);
    }

    void planChangesNoByte() {
        LoopDisks disks;
        QStringList images, includes;
        const QString ext4 = disks.makeImage("ext4.img", 128, kExt4);
        const QString ext4Device = disks.attach(ext4);
        const QString ext4Mount = disks.mount(ext4Device, "ext4", {"noatime"});
        QVERIFY(!ext4Mount.isEmpty());
        QVERIFY(makeFragmentedFile(ext4Mount + "/fragmented", 1000));
        const QString btrfs = disks.makeImage("btrfs.img", 256, kBtrfs);
        const QString btrfsMount = disks.mount(disks.attach(btrfs), "btrfs", {"noatime", "nodiscard"});
        QVERIFY(!btrfsMount.isEmpty());
        QVERIFY(writeFile(btrfsMount + "/data", randomBytes(4 * 1024 * 1024)));
        const QString loose = disks.makeImage("loose.img", 128, kExt4);
        const QString looseDevice = disks.attach(loose);
        const QString vfat = disks.makeImage("vfat.img", 64, kVfat);
        const QString vfatDevice = disks.attach(vfat);
        QVERIFY(!looseDevice.isEmpty() && !vfatDevice.isEmpty());
        images << ext4 << btrfs << loose << vfat;
        includes << "include = " + ext4Mount << "treat-as = " + ext4Mount + " hdd"
                 << "include = " + btrfsMount << "treat-as = " + btrfsMount + " ssd"
                 << "include = " + looseDevice << "include = " + vfatDevice;
        QVERIFY(syncFilesystems({ext4Mount, btrfsMount}));
        QThread::msleep(500);
        QVERIFY(syncFilesystems({ext4Mount, btrfsMount}));
        QList<QByteArray> before;
        for (const QString& image : images) before << LoopDisks::checksum(image);

        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir, includes);
        const QList<QStringList> lines = {{"scandskw", "/A", "/N", "--plan"},
                                          {"--plan", "defrag", "/ALL", "/NOPROMPT"},
                                          {"defrag", "/all", "/u", "--plan", "/nOpRoMpT"},
                                          {"defrag", "/ALL", "/Q", "/NOPROMPT", "--plan"}};
        for (const QStringList& arguments : lines) {
            const EngineRun run = runEngine(config, arguments);
            QVERIFY2(run.exitCode == 0, qPrintable(arguments.join(' ') + "\n" + run.text() + run.errors));
            QVERIFY2(run.text().contains(" would run ("), qPrintable(run.linesStartingWith(disks.path("")).join('\n')));
            QVERIFY(run.lines.last().startsWith("Plan: "));
        }
        const EngineRun check = runEngine(config, {"scandskw", "/A", "/N", "--plan"});
        QVERIFY(check.text().contains(looseDevice + ": read-only check would run ("));
        QVERIFY(check.text().contains(vfatDevice + ": read-only check would run ("));
        QVERIFY(check.text().contains(btrfsMount + ": scrub would run ("));
        const EngineRun full = runEngine(config, {"defrag", "/ALL", "/NOPROMPT", "--plan"});
        QVERIFY(full.text().contains(ext4Mount + ": defragment would run ("));
        QVERIFY(full.text().contains(btrfsMount + ": trim would run ("));

        QVERIFY(syncFilesystems({ext4Mount, btrfsMount}));
        for (int i = 0; i < images.size(); ++i)
            QVERIFY2(LoopDisks::checksum(images[i]) == before[i], qPrintable(images[i]));
        QVERIFY2(!QFile::exists(stateDir), "a plan made the state folder");
    }

    void sigtermStopsTheScrubCleanly() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("btrfs.img", 300, kBtrfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "btrfs");
        QVERIFY(!mountPoint.isEmpty());
        for (int i = 0; i < 16; ++i)
            QVERIFY(writeFile(mountPoint + QString("/data-%1").arg(i), randomBytes(10 * 1024 * 1024)));
        QVERIFY(syncFilesystem(mountPoint));
        const QString uuid = uuidOf(device);
        QVERIFY(!uuid.isEmpty());
        // The kernel's own limit keeps the scrub slow enough to be stopped in the middle.
        const QString speed = "/sys/fs/btrfs/" + uuid + "/devinfo/1/scrub_speed_max";
        if (!QFile::exists(speed)) QSKIP("this kernel cannot limit the scrub's speed");
        QVERIFY(writeSysfs(speed, "8m"));
        struct Unlimit {
            QString path;
            ~Unlimit() { writeSysfs(path, "0"); }
        } unlimit{speed};

        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir, {"include = " + mountPoint});
        QProcess engine;
        setUpEngine(engine, config);
        engine.setArguments({"--progress", "--report", disks.path("check.log"), "scandskw", "/A", "/N"});
        engine.start();
        QVERIFY(engine.waitForStarted());
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        // The disk's health, the device stats, then the scrub.
        while (!output.contains("@step 3 3 scrub " + mountPoint.toUtf8()) && waited.elapsed() < 30000) {
            engine.waitForReadyRead(200);
            output += engine.readAllStandardOutput();
        }
        QVERIFY2(output.contains("@step 3 3 scrub"), output.constData());
        QThread::msleep(1500);

        // The engine and the tool it runs, at the lowest priority.
        const QList<int> pids = QList<int>{int(engine.processId())} + childrenOf(int(engine.processId()));
        QVERIFY2(pids.size() >= 2, "the scrub's tool is not running");
        for (const int pid : pids) {
            const QStringList stat = statFields(pid);
            QVERIFY(stat.size() > 40);
            QCOMPARE(stat[18], QString("19"));  // nice
            QCOMPARE(stat[40], QString("5"));   // policy: SCHED_IDLE
            QVERIFY2(runProgram("ionice", {"-p", QString::number(pid)}).output.trimmed() == "idle",
                     qPrintable(stat.join(' ')));
        }

        // A second engine meanwhile leaves the filesystem to the first.
        const EngineRun second = runEngine(config, {"scandskw", "/A", "/N"});
        // A check that could not look never passes for one that found nothing.
        QVERIFY2(second.text().contains(mountPoint + ": device stats skipped (another engine is working on this "
                                                     "filesystem; not checked)"),
                 qPrintable(second.text()));
        QVERIFY2(second.lines.last().contains(" failed, 2 not checked"), qPrintable(second.lines.last()));
        QCOMPARE(second.exitCode, 2);

        QElapsedTimer stopping;
        stopping.start();
        ::kill(pid_t(engine.processId()), SIGTERM);
        QVERIFY(engine.waitForFinished(15000));
        QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
        output += engine.readAllStandardOutput();
        QCOMPARE(engine.exitStatus(), QProcess::NormalExit);
        QCOMPARE(engine.exitCode(), 4);
        // A stop is no failure: the line says what became of the work.
        QVERIFY2(output.contains((mountPoint + ": scrub stopped (goes on next run)").toUtf8()), output.constData());
        QVERIFY(!output.contains(" failed ("));
        QVERIFY(output.contains("Summary: 1 done, "));
        QFile log(disks.path("check.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().endsWith("@exit 4\n"));
        const QString state = stateText(stateDir, uuid);
        QVERIFY2(state.contains("scrub-interrupted = yes"), qPrintable(state));
        QVERIFY2(!state.contains("last-scrub"), qPrintable(state));
        const ToolOutput status = runProgram("btrfs", {"scrub", "status", "--", mountPoint});
        QVERIFY2(!status.output.contains("running"), qPrintable(status.output));

        // The next run goes on from where the scrub stopped, and finishes.
        QVERIFY(writeSysfs(speed, "0"));
        const EngineRun resumed = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.text() + resumed.errors));
        QVERIFY(resumed.text().contains(mountPoint + ": scrub done (no errors found)"));
        QVERIFY(stateText(stateDir, uuid).contains("scrub-interrupted = no"));
        QVERIFY(stateText(stateDir, uuid).contains("last-scrub = "));

        QVERIFY(disks.unmount(mountPoint));
        // The kernel lets go of the device a moment after the unmount.
        ToolOutput fsck;
        for (int attempt = 0; attempt < 20; ++attempt) {
            fsck = runProgram("btrfs", {"check", "--readonly", "--", device});
            if (!fsck.output.contains("Device or resource busy")) break;
            QThread::msleep(250);
        }
        QVERIFY2(fsck.exitCode == 0, qPrintable(fsck.output));
    }

    // Stopped by a signal after some files, the defragmentation goes on at
    // the next run after the last file done: after its inode number where
    // the files are scanned from the inode tables and opened by handle, after
    // its place in the tree where a folder below the filesystem's root is
    // mounted and the pinned walk reads it.
    void sigtermStopsTheDefragmentationCleanly_data() {
        QTest::addColumn<bool>("folderBelowRoot");
        QTest::addColumn<QString>("place");
        QTest::newRow("the inode tables") << false << R"(/inode [1-9]\d*)";
        QTest::newRow("a folder below the root, walked") << true << R"(file-\d\d)";
    }

    void sigtermStopsTheDefragmentationCleanly() {
        QFETCH(bool, folderBelowRoot);
        QFETCH(QString, place);
        LoopDisks disks;
        const QString image = disks.makeImage("ext4.img", 256, kExt4);
        const QString device = disks.attach(image);
        QVERIFY(!device.isEmpty());
        QString mountPoint = disks.mount(device, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        const QString folder = folderBelowRoot ? mountPoint + "/users" : mountPoint;
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < 24; ++i)
            QVERIFY(makeFragmentedFile(folder + QString("/file-%1").arg(i, 2, 10, QChar('0')), 300));
        if (folderBelowRoot) {
            // Only the folder is mounted: the filesystem's tables hold more than the engine may look at.
            const QString whole = mountPoint;
            mountPoint = disks.mount(folder, "users", {"bind"});
            QVERIFY(!mountPoint.isEmpty());
            QVERIFY(disks.unmount(whole));
            QVERIFY(QFile::exists(mountPoint + "/file-00"));
        }

        const QString stateDir = disks.path("state");
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir,
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        QProcess engine;
        setUpEngine(engine, config);
        engine.setArguments({"--progress", "defrag", "/ALL", "/U", "/NOPROMPT"});
        engine.start();
        QVERIFY(engine.waitForStarted());
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        // Stopped once a few files are done, so that the next run has a place to go on from.
        const QRegularExpression someDone(R"(^@percent ([5-9]|[1-9]\d)(\.\d+)?$)", QRegularExpression::MultilineOption);
        while (!someDone.match(QString::fromUtf8(output)).hasMatch() && waited.elapsed() < 30000) {
            engine.waitForReadyRead(20);
            output += engine.readAllStandardOutput();
        }
        QVERIFY2(someDone.match(QString::fromUtf8(output)).hasMatch(), output.constData());
        QElapsedTimer stopping;
        stopping.start();
        engine.terminate();
        QVERIFY(engine.waitForFinished(15000));
        QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
        output += engine.readAllStandardOutput();
        QCOMPARE(engine.exitCode(), 4);
        const auto stoppedLine =
            QRegularExpression("^" + QRegularExpression::escape(mountPoint) +
                                   R"(: defragment stopped \((\d+) of \d+ files done; goes on next run\)$)",
                               QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(output));
        QVERIFY2(stoppedLine.hasMatch(), output.constData());
        QVERIFY2(stoppedLine.captured(1).toInt() > 0, output.constData());
        // The window was told how many files were done, of how many.
        QVERIFY2(QRegularExpression(R"(^@files \d+ [1-9]\d*$)", QRegularExpression::MultilineOption)
                     .match(QString::fromUtf8(output))
                     .hasMatch(),
                 output.constData());
        const QString uuid = uuidOf(device);
        // Where it goes on is kept where only root may read it; the public state holds only a key.
        const QString resume = privateResumeText(stateDir, uuid);
        QVERIFY2(QRegularExpression("^defrag-resume-after = " + place + "\n$").match(resume).hasMatch(),
                 qPrintable(resume));
        QVERIFY2(stateText(stateDir, uuid).contains("resume-key = "), qPrintable(stateText(stateDir, uuid)));
        QVERIFY(!stateText(stateDir, uuid).contains("file-"));

        // The next run goes on after the last file done, and finishes.
        const EngineRun next = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QVERIFY2(next.exitCode == 0, qPrintable(next.text() + next.errors));
        const auto done =
            QRegularExpression(R"(: defragment done \(fragmentation \d+% -> \d+%, (\d+) files? defragmented)")
                .match(next.text());
        QVERIFY2(done.hasMatch(), qPrintable(next.text()));
        QVERIFY2(done.captured(1).toInt() > 0 && done.captured(1).toInt() < 24, qPrintable(next.text()));
        QVERIFY(!stateText(stateDir, uuid).contains("defrag-resume-after"));
        QVERIFY(!stateText(stateDir, uuid).contains("resume-key"));
        QVERIFY(privateResumeText(stateDir, uuid).isEmpty());
        for (int i = 0; i < 24; ++i)
            QVERIFY(extentCount(mountPoint + QString("/file-%1").arg(i, 2, 10, QChar('0'))) < 10);

        QVERIFY(disks.unmount(mountPoint));
        const ToolOutput fsck = runProgram("e2fsck", {"-f", "-n", "--", device});
        QVERIFY2(fsck.exitCode == 0, qPrintable(fsck.output));
    }

    // A defragmentation that moved none of the files it tried, for an error,
    // is failed with the reason, never done; one with nothing to move is done.
    void defragmentationThatMovesNothing_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("mountOption");
        QTest::addColumn<bool>("filtered");  // the defragmentation ioctls refused as a unit's filter would
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        QTest::newRow("ext4, empty") << "ext4" << 0 << "nodiscard" << false << 0
                                     << "defragment done (nothing to defragment)";
        QTest::newRow("ext4, data journalled")
            << "ext4" << 2 << "data=journal" << false << 2
            << "defragment failed (2 files could not be moved, none was: EXT4_IOC_MOVE_EXT: Operation not supported)";
        QTest::newRow("ext4, refused by the filter")
            << "ext4" << 1 << "nodiscard" << true << 2
            << "defragment failed (1 file could not be moved, none was: EXT4_IOC_MOVE_EXT: Operation not permitted; "
               "not permitted under the service's system call filter)";
        QTest::newRow("btrfs, refused by the filter")
            << "btrfs" << 1 << "nodiscard" << true << 2
            << "defragment failed (1 file could not be moved, none was: BTRFS_IOC_DEFRAG_RANGE: Operation not "
               "permitted; not permitted under the service's system call filter)";
    }

    void defragmentationThatMovesNothing() {
        QFETCH(QString, type);
        QFETCH(int, files);
        QFETCH(QString, mountOption);
        QFETCH(bool, filtered);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("fs.img", imageSizeFor(type), mkfsFor(type)));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd", {mountOption});
        QVERIFY(!mountPoint.isEmpty());
        for (int i = 0; i < files; ++i) QVERIFY(makeFragmentedFile(mountPoint + QString("/file-%1").arg(i), 1000));
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        QProcess engine;
        setUpEngine(engine, config);
        if (filtered) {
            engine.setProgram(QStringLiteral(TIDEWICK_TEST_DIR "/refuse_ioctls"));
            engine.setArguments({enginePath(), "defrag", "/ALL", "/U", "/NOPROMPT"});
        } else {
            engine.setArguments({"defrag", "/ALL", "/U", "/NOPROMPT"});
        }
        engine.start();
        QVERIFY(engine.waitForFinished(120000));
        const QString output = QString::fromUtf8(engine.readAllStandardOutput());
        QVERIFY2(engine.exitCode() == exitCode, qPrintable(output + engine.readAllStandardError()));
        QVERIFY2(output.contains(mountPoint + ": " + line + "\n"), qPrintable(output));
    }

    // A defragmentation whose fragmented files were all left (a program here)
    // moved nothing: its line gives the measurement's figure before and after,
    // and no walk looks at the files again after the moves.
    void defragmentationThatMovesNothingLooksNoMore() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 128, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd");
        QVERIFY(!mountPoint.isEmpty());
        const QString program = mountPoint + "/program";
        QVERIFY(makeFragmentedFile(program, 1000));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const QString trace = disks.path("trace.log");
        const EngineRun run =
            runEngineTraced(config, {"defrag", "/ALL", "/U", "/NOPROMPT"}, trace, "openat,open_by_handle_at");
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        const auto line = QRegularExpression(QRegularExpression::escape(mountPoint) +
                                                 R"(: defragment done \(fragmentation (\d+)% -> (\d+)%, 0 files )"
                                                 R"(defragmented, extents 0 -> 0, 1 program left alone\)$)",
                                             QRegularExpression::MultilineOption)
                              .match(run.text());
        QVERIFY2(line.hasMatch(), qPrintable(run.text()));
        QVERIFY(line.captured(1).toInt() > 0);
        QCOMPARE(line.captured(2), line.captured(1));
        // Opened once, by its handle, to be moved: the measurement reads the
        // inode tables, no name of it is opened, and no look follows.
        QFile log(trace);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString calls = QString::fromUtf8(log.readAll());
        QCOMPARE(calls.count(QRegularExpression(R"(openat\([^\n]*"program")")), 0);
        // (A file is opened by handle without blocking; the mount's root folder, whose handle tells that
        // files can be opened so, as a folder.)
        QCOMPARE(calls.count(QRegularExpression(R"((^|\s)open_by_handle_at\([^\n]*O_NONBLOCK[^\n]*\) = \d+)")), 1);
    }

    // Immutable and append-only files are the admin's choice: opened by their
    // handles and found so, they are left as they are, and the rest is moved.
    void lockedFilesAreLeftAlone_data() {
        QTest::addColumn<QString>("mkfs");
        QTest::addColumn<QString>("attribute");
        QTest::newRow("ext4, immutable") << "ext4"
                                         << "+i";
        QTest::newRow("ext4, append-only") << "ext4"
                                           << "+a";
        QTest::newRow("btrfs, immutable") << "btrfs"
                                          << "+i";
    }

    void lockedFilesAreLeftAlone() {
        QFETCH(QString, mkfs);
        QFETCH(QString, attribute);
        LoopDisks disks;
        const bool btrfs = mkfs == "btrfs";
        const QString device = disks.attach(disks.makeImage("fs.img", btrfs ? 256 : 128, btrfs ? kBtrfs : kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "hdd", {"nodiscard"});
        QVERIFY(!mountPoint.isEmpty());
        const QString locked = mountPoint + "/locked", plain = mountPoint + "/plain";
        QVERIFY(makeFragmentedFile(locked, 1000) && makeFragmentedFile(plain, 1000));
        QCOMPARE(runProgram("chattr", {attribute, "--", locked}).exitCode, 0);
        const int lockedExtents = extentCount(locked);
        QVERIFY(lockedExtents > 500);
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun run = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QCOMPARE(runProgram("chattr", {"-ia", "--", locked}).exitCode, 0);
        QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
        const QString line = run.linesStartingWith(mountPoint + ": defragment ").join('\n');
        QVERIFY2(line.contains(", 1 file defragmented, extents ") && line.endsWith(", 1 in use left alone)"),
                 qPrintable(line));
        QCOMPARE(extentCount(locked), lockedExtents);
        QVERIFY(extentCount(plain) < 10);
    }

    // A tool whose call the unit's filter refuses: the line says so.
    void trimRefusedByTheFilterSaysSo() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 128, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "ssd");
        QVERIFY(!mountPoint.isEmpty());
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " ssd"});
        QProcess engine;
        setUpEngine(engine, config);
        engine.setProgram(QStringLiteral(TIDEWICK_TEST_DIR "/refuse_ioctls"));
        engine.setArguments({enginePath(), "defrag", "/ALL", "/U", "/NOPROMPT"});
        engine.start();
        QVERIFY(engine.waitForFinished(120000));
        const QString output = QString::fromUtf8(engine.readAllStandardOutput());
        QCOMPARE(engine.exitCode(), 2);
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(mountPoint + ": trim failed (") +
                                        ".*Operation not permitted.*; not permitted under the service's system call "
                                        R"(filter\)$)",
                                    QRegularExpression::MultilineOption)
                     .match(output)
                     .hasMatch(),
                 qPrintable(output));
    }

    void refusesAMountItWasNotGiven() {
        LoopDisks disks;
        const QString givenDevice = disks.attach(disks.makeImage("given.img", 128, kExt4));
        const QString otherImage = disks.makeImage("other.img", 128, kExt4);
        const QString otherDevice = disks.attach(otherImage);
        const QString given = disks.mount(givenDevice, "given");
        const QString other = disks.mount(otherDevice, "other", {"noatime"});
        QVERIFY(!given.isEmpty() && !other.isEmpty());
        QVERIFY(makeFragmentedFile(given + "/fragmented", 1000));
        QVERIFY(makeFragmentedFile(other + "/fragmented", 1000));
        const int otherExtents = extentCount(other + "/fragmented");
        QVERIFY(syncFilesystems({given, other}));
        const QByteArray otherBefore = LoopDisks::checksum(otherImage);

        const QString stateDir = disks.path("state");
        const QString config =
            writeEngineConfig(disks.path("disks.conf"), stateDir,
                              {"include = " + given, "treat-as = " + given + " hdd", "treat-as = " + other + " hdd"});
        for (const QStringList& arguments :
             {QStringList{"scandskw", "/A", "/N"}, QStringList{"defrag", "/ALL", "/NOPROMPT"}}) {
            const EngineRun run = runEngine(config, arguments);
            QVERIFY2(run.exitCode == 0, qPrintable(run.text() + run.errors));
            QVERIFY(!run.linesStartingWith(given + ": ").isEmpty());
            // Not included: no line of its own, only the summary's count; the extents,
            // the image's bytes and the missing state below prove it was left alone.
            QCOMPARE(run.linesStartingWith(other + ": "), QStringList{});
            QVERIFY2(run.lines.last().contains(" mounts not included are not shown"), qPrintable(run.lines.last()));
        }
        // With details it has its line, and the reason.
        const EngineRun detailed = runEngine(config, {"defrag", "/ALL", "/DETAILED", "--plan"});
        QCOMPARE(detailed.linesStartingWith(other + ": "),
                 QStringList{other + ": skipped (not included in the config, and the automatic choice is off)"});
        QCOMPARE(extentCount(other + "/fragmented"), otherExtents);
        QVERIFY(extentCount(given + "/fragmented") < 10);
        QVERIFY(syncFilesystems({given, other}));
        QCOMPARE(LoopDisks::checksum(otherImage), otherBefore);
        QVERIFY(!QFile::exists(stateDir + "/fs-" + uuidOf(otherDevice) + ".state"));
        QVERIFY(QFile::exists(stateDir + "/fs-" + uuidOf(givenDevice) + ".state"));
    }

    void xfsSkipPaths_data() {
        QTest::addColumn<bool>("reflink");
        QTest::newRow("reflink") << true;
        QTest::newRow("no reflink") << false;
    }

    void xfsSkipPaths() {
        QFETCH(bool, reflink);
        LoopDisks disks;
        const QString device = disks.attach(
            disks.makeImage("xfs.img", 300, kXfs + QStringList{"-m", reflink ? "reflink=1" : "reflink=0"}));
        QVERIFY(!device.isEmpty());
        // A hostile name: every tool must get it as one argument, and xfs_info cannot find it again.
        const QString mountPoint = disks.mount(device, "x fs\n`touch pwned`");
        QVERIFY(!mountPoint.isEmpty());
        QVERIFY(makeFragmentedFile(mountPoint + "/fragmented", 400));
        const int extentsBefore = extentCount(mountPoint + "/fragmented");
        QVERIFY2(extentsBefore > 50, qPrintable(QString::number(extentsBefore)));

        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + device, "treat-as = " + device + " hdd"});
        const EngineRun check = runEngine(config, {"scandskw", "/A", "/N"});
        // The kernel's own answer, asked the same way xfs_io asks it.
        const ToolOutput probe = runProgram("xfs_io", {"-x", "-c", "scrub probe", mountPoint});
        const bool kernelChecks = probe.exitCode == 0 && !probe.output.contains("Inappropriate ioctl") &&
                                  !probe.output.contains("not supported") && QFile::exists("/usr/sbin/xfs_scrub");
        if (kernelChecks) {
            QVERIFY2(check.text().contains(escaped(mountPoint) + ": online check "), qPrintable(check.text()));
        } else {
            QVERIFY2(check.exitCode == 0, qPrintable(check.text()));
            QVERIFY2(
                check.text().contains(escaped(mountPoint) + ": online check skipped (no online check in this kernel)"),
                qPrintable(check.text()));
        }

        // status tells what the check could and could not do, and why the files are not defragmented.
        const EngineRun json = runEngine(config, {"status", "--json"}, 20000);
        QCOMPARE(json.exitCode, 0);
        const QJsonArray rows = QJsonDocument::fromJson(json.text().toUtf8()).array();
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows[0].toObject(), verdict = row["verdict"].toObject();
        const EngineRun words = runEngine(config, {"status"}, 20000);
        if (!kernelChecks) {
            // Kept as the check's result, with the way out as a command.
            QCOMPARE(verdict["kind"].toString(), QString("not-checked"));
            QCOMPARE(verdict["reason"].toString(), QString("no online check in this kernel"));
            QCOMPARE(verdict["command"].toString(), "xfs_repair -n " + device);
            QVERIFY2(verdict["advice"].toString().startsWith("Check it while it is unmounted: xfs_repair -n"),
                     qPrintable(verdict["advice"].toString()));
            QCOMPARE(row["last_check"].toObject()["text"].toString(),
                     QString("online check: not run (no online check in this kernel)"));
            QVERIFY2(words.lines.contains("  warning: not checked: no online check in this kernel") &&
                         words.lines.contains("  command: xfs_repair -n " + device),
                     qPrintable(words.text()));
        }
        // status and the plan read reflink the same way.
        const EngineRun plan = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT", "--plan"});
        const QJsonObject defragment = nextRunReason(row, "defragment");
        const QString why = defragment["why"].toString();
        if (reflink) {
            QVERIFY2(row["never_defragmented"].toString().startsWith("reflink is enabled (xfs's default)"),
                     qPrintable(json.text()));
            QVERIFY2(words.text().contains("  not defragmented: reflink is enabled (xfs's default)"),
                     qPrintable(words.text()));
            // Measured all the same, and nothing moved.
            QVERIFY2(plan.text().contains(escaped(mountPoint) +
                                          ": defragment would run (hard disk with reflink: measured only; no file is "
                                          "moved, as xfs_fsr would unshare shared data"),
                     qPrintable(plan.text()));
            QVERIFY2(defragment["runs"] == QJsonValue(true) && why.startsWith("hard disk with reflink: measured only"),
                     qPrintable(why));
        } else {
            QVERIFY(row["never_defragmented"].isNull());
            QVERIFY2(plan.text().contains(escaped(mountPoint) + ": defragment would run ("), qPrintable(plan.text()));
            QVERIFY2(defragment["runs"] == QJsonValue(true) && why.startsWith("hard disk without reflink"),
                     qPrintable(why));
        }

        const EngineRun full = runEngine(config, {"defrag", "/ALL", "/NOPROMPT"});
        QVERIFY2(full.exitCode == 0, qPrintable(full.text() + full.errors));
        if (reflink)
            QVERIFY2(QRegularExpression(QRegularExpression::escape(escaped(mountPoint)) +
                                        R"(: defragment done \(fragmentation [1-9]\d*%, 1 file in pieces left as )"
                                        R"(they are: reflink is enabled, and xfs_fsr takes a single file only by its )"
                                        R"(path, which root does not follow in users' folders\))")
                         .match(full.text())
                         .hasMatch(),
                     qPrintable(full.text()));
        else
            QVERIFY2(
                QRegularExpression(
                    QRegularExpression::escape(escaped(mountPoint)) +
                    R"(: defragment done \(fragmentation \d+% -> \d+%, 1 fragmented file, extents (\d{3}) -> [1-9]\))")
                    .match(full.text())
                    .hasMatch(),
                qPrintable(full.text()));
        QVERIFY2(full.text().contains(
                     escaped(mountPoint) +
                     ": consolidate free space skipped (no tool consolidates the free space of xfs online)"),
                 qPrintable(full.text()));
        if (reflink)
            QCOMPARE(extentCount(mountPoint + "/fragmented"), extentsBefore);
        else
            QVERIFY(extentCount(mountPoint + "/fragmented") < 10);
        QVERIFY(!QFile::exists("pwned") && !QFile::exists(disks.path("pwned")));
    }

    void errorRecord_data() {
        QTest::addColumn<QString>("superblock");  // what debugfs sets before the mount
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("clean") << "" << 0 << "error record done (no errors recorded)";
        QTest::newRow("errors counted") << "ssv error_count 2" << 1
                                        << "error record problem found (2 errors recorded; ";
        QTest::newRow("errors counted, state with errors") << "ssv error_count 3\nssv state 3" << 1
                                                           << "error record problem found (3 errors recorded; already "
                                                              "marked for a full check at the next mount)";
    }

    void errorRecord() {
        QFETCH(QString, superblock);
        QFETCH(int, exitCode);
        QFETCH(QString, outcome);
        LoopDisks disks;
        const QString image = disks.makeImage("ext4.img", 128, kExt4);
        QVERIFY(!image.isEmpty());
        for (const QString& request : superblock.split('\n', Qt::SkipEmptyParts))
            QCOMPARE(runProgram("debugfs", {"-w", "-R", request, image}).exitCode, 0);
        const QString device = disks.attach(image);
        const QString mountPoint = disks.mount(device, "ext4");
        QVERIFY(!mountPoint.isEmpty());

        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const EngineRun check = runEngine(config, {"--progress", "scandskw", "/A", "/N"});
        QVERIFY2(check.exitCode == exitCode, qPrintable(check.text() + check.errors));
        QVERIFY2(check.text().contains(mountPoint + ": " + outcome), qPrintable(check.text()));
        const bool marked = check.text().contains("; marked for a full check at the next mount") ||
                            check.text().contains("already marked for a full check");
        // The finding as data: the errors' count and whether the mark was written, never read back from the line.
        const QString uuid = runProgram("blkid", {"-p", "-s", "UUID", "-o", "value", device}).output.trimmed();
        const QStringList findings = check.linesStartingWith("@finding ");
        if (exitCode == 0) {
            QCOMPARE(findings, QStringList());
            return;
        }
        QCOMPARE(findings, QStringList{QString("@finding errors %1 %2 error\\040record errors=%3 marked=%4")
                                           .arg(mountPoint, uuid, superblock.section(' ', 2, 2).section('\n', 0, 0),
                                                marked ? "yes" : "no")});
        // A kernel that refuses writes to a mounted device leaves it unmarked: the
        // line then says so, and what to do instead.
        if (!marked)
            QVERIFY2(check.text().contains("; the mark for a full check could not be written while it is mounted, as "
                                           "this kernel refuses writes to a mounted device: run e2fsck -f on it while "
                                           "it is unmounted, or boot once with fsck.mode=force)"),
                     qPrintable(check.text()));

        // Until it is repaired, the optimiser leaves it alone, and says where the hold comes from.
        const EngineRun optimise = runEngine(config, {"defrag", "/ALL", "/U", "/NOPROMPT"});
        QCOMPARE(optimise.exitCode, 0);
        QVERIFY2(optimise.text().contains(mountPoint + ": skipped (errors recorded on it"),
                 qPrintable(optimise.text()));
        QVERIFY2(optimise.text().contains("; its superblock keeps the count until e2fsck -f repairs it while it is "
                                          "unmounted, or at a boot with fsck.mode=force;"),
                 qPrintable(optimise.text()));
        // A line that says the filesystem is marked must be true of the superblock.
        QVERIFY(disks.unmount(mountPoint));
        if (marked) {
            const ToolOutput header = runProgram("dumpe2fs", {"-h", "--", device});
            QVERIFY2(QRegularExpression("Filesystem state: +[a-z ]*with errors").match(header.output).hasMatch(),
                     qPrintable(header.output));
        }
    }

    // The run at every login reads no file tree whose measurement is not due:
    // a second files-only run reads no folder of a many-file ext4 and starts
    // no tool; a run with the measurement due reads its inode tables, and no
    // folder or name below the mount point either.
    void measuredExt4IsNotReadAgainUntilDue() {
        QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(),
                 "strace is needed: scripts/install-deps.sh installs it");
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 256, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "many");
        QVERIFY(!mountPoint.isEmpty());
        const int folders = 40, perFolder = 100;
        for (int d = 0; d < folders; ++d) {
            const QString folder = mountPoint + QString("/d%1/sub").arg(d);
            QVERIFY(QDir().mkpath(folder));
            for (int i = 0; i < perFolder; ++i)
                QVERIFY(writeFile(folder + QString("/f%1").arg(i), QByteArray(1 + i * 41, 'x')));
        }
        QVERIFY(syncFilesystem(mountPoint));
        const QString uuid = uuidOf(device);
        const QString stateDir = disks.path("state");
        const QStringList lines{"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"};
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir, lines);
        const QStringList filesOnly{"defrag", "/ALL", "/U", "/NOPROMPT"};

        const EngineRun first = runEngine(config, filesOnly);
        QVERIFY2(first.exitCode == 0, qPrintable(first.text() + first.errors));
        QVERIFY2(first.text().contains(mountPoint + ": defragment done (fragmentation "), qPrintable(first.text()));
        const QString state = stateText(stateDir, uuid);
        QVERIFY2(state.contains("last-measure = ") && state.contains("measure-files = 4000\n") &&
                     state.contains("measure-needs-defrag = no"),
                 qPrintable(state));

        verifyNothingDueRun(config, filesOnly, disks.path("second.trace"), mountPoint, 4000);
        if (QTest::currentTestFailed()) return;
        const EngineRun plan = runEngine(config, filesOnly + QStringList{"--plan"});
        QVERIFY2(plan.text().contains(mountPoint + ": defragment skipped (last measurement ") &&
                     plan.text().contains("next measurement after "),
                 qPrintable(plan.text()));

        // With the measurement due at every run, the filesystem's own tables
        // are read: no folder is read and no name below the mount point opened.
        const QString always =
            writeEngineConfig(disks.path("always.conf"), stateDir, lines + QStringList{"measure-days = 0"});
        const QString dueTrace = disks.path("due.trace");
        const EngineRun due = runEngineTraced(always, filesOnly, dueTrace, "execve,getdents64,open,openat");
        QVERIFY2(due.exitCode == 0, qPrintable(due.text() + due.errors));
        QVERIFY2(due.text().contains(mountPoint + ": defragment done (fragmentation ") &&
                     due.text().contains(", no defragmentation needed)"),
                 qPrintable(due.text()));
        QVERIFY(stateText(stateDir, uuid).contains("measure-files = 4000\n"));
        QCOMPARE(callsBelow(dueTrace, "getdents64", mountPoint), QStringList{});
        QCOMPARE(namesOpenedBelow(dueTrace, mountPoint), QStringList{});
        QCOMPARE(toolsIn(dueTrace), QStringList{});
    }

    // On ext4 the measurement reads the inode tables: one cut by its budget,
    // or by an allocation that fails at the job's memory bound, goes on at
    // the next run after the inode number of the last file it looked at, from
    // the sums it kept, reading no folder; the score it gives at the end is
    // the one a measurement of the whole filesystem gives.
    void cutScanGoesOnNextRun_data() {
        QTest::addColumn<QString>("cutBy");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("cutWords");
        QTest::newRow("the budget") << "TIDEWICK_TEST_WALK_BUDGET_SPENT_AT" << 0 << "done (partial, goes on next run)";
        QTest::newRow("the memory bound") << "TIDEWICK_TEST_WALK_MEMORY_OUT_AT" << 4 << "stopped (memory bound)";
    }
    void cutScanGoesOnNextRun() {
        QFETCH(QString, cutBy);
        QFETCH(int, exitCode);
        QFETCH(QString, cutWords);
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("ext4.img", 256, kExt4));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "many");
        QVERIFY(!mountPoint.isEmpty());
        for (int d = 0; d < 20; ++d) {
            const QString folder = mountPoint + QString("/d%1/sub").arg(d);
            QVERIFY(QDir().mkpath(folder));
            for (int i = 0; i < 50; ++i)
                QVERIFY(writeFile(folder + QString("/f%1").arg(i), QByteArray(1 + i * 41, 'x')));
        }
        for (const QString& name : QStringList{"d3/frag-a", "d3/frag-b", "d17/sub/frag-a", "d17/sub/frag-b"})
            QVERIFY(makeFileInPieces(mountPoint + "/" + name, 2048, 1024));
        QVERIFY(syncFilesystem(mountPoint));
        std::vector<quint64> inodes;
        QDirIterator files(mountPoint, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            struct stat info {};
            QVERIFY(::stat(QFile::encodeName(files.next()).constData(), &info) == 0);
            inodes.push_back(info.st_ino);
        }
        std::sort(inodes.begin(), inodes.end());
        QCOMPARE(inodes.size(), std::size_t(1004));
        const std::size_t cut = inodes.size() / 2;
        const QString uuid = uuidOf(device);
        const QString stateDir = disks.path("state");
        const QStringList lines{"include = " + mountPoint, "treat-as = " + mountPoint + " hdd", "budget-minutes = 1"};
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir, lines);
        const QStringList filesOnly{"defrag", "/ALL", "/U", "/NOPROMPT"};

        // The walk is cut at the file of the middle inode: those before it are measured.
        const EngineRun first = runEngineWith(config, filesOnly, {cutBy + "=" + QString::number(inodes[cut])});
        QVERIFY2(first.exitCode == exitCode, qPrintable(first.text() + first.errors));
        QVERIFY2(first.text().contains(mountPoint + ": defragment " + cutWords), qPrintable(first.text()));
        const QString partial = stateText(stateDir, uuid);
        QVERIFY2(partial.contains("measure-interrupted = yes\n") &&
                     partial.contains(QString("measure-so-far = %1 ").arg(cut)) && !partial.contains("measure-score"),
                 qPrintable(partial));
        QCOMPARE(privateResumeText(stateDir, uuid), QString("measure-resume-after = /inode %1\n").arg(inodes[cut - 1]));

        const QString trace = disks.path("resumed.trace");
        const EngineRun second = runEngineTraced(config, filesOnly, trace, "getdents64,open,openat");
        QVERIFY2(second.exitCode == 0, qPrintable(second.text() + second.errors));
        const auto scored =
            QRegularExpression(QRegularExpression::escape(mountPoint) +
                               R"(: defragment done \(fragmentation ([1-9]\d*)%, no defragmentation needed\))")
                .match(second.text());
        QVERIFY2(scored.hasMatch(), qPrintable(second.text()));
        QCOMPARE(callsBelow(trace, "getdents64", mountPoint), QStringList{});
        QCOMPARE(namesOpenedBelow(trace, mountPoint), QStringList{});
        const QString whole = stateText(stateDir, uuid);
        QVERIFY2(whole.contains("measure-files = 1004\n") &&
                     whole.contains("measure-score = " + scored.captured(1) + "\n") &&
                     !whole.contains("measure-so-far") && !whole.contains("resume-key"),
                 qPrintable(whole));
        QVERIFY(privateResumeText(stateDir, uuid).isEmpty());

        const QString always =
            writeEngineConfig(disks.path("always.conf"), stateDir, lines + QStringList{"measure-days = 0"});
        const EngineRun uncut = runEngine(always, filesOnly);
        QVERIFY2(uncut.text().contains(mountPoint + ": defragment done (fragmentation " + scored.captured(1) +
                                       "%, no defragmentation needed)"),
                 qPrintable(uncut.text() + "\nresumed: " + second.text()));
    }

    // xfs on a hard disk keeps to the measurement's interval as ext4 does:
    // xfs_fsr runs only when some file needs moving, and a files-only run with
    // the measurement not due reads no folder and starts no tool.
    void xfsKeepsToTheMeasurementInterval() {
        QVERIFY2(!QStandardPaths::findExecutable("strace").isEmpty(),
                 "strace is needed: scripts/install-deps.sh installs it");
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("xfs.img", 300, kXfs + QStringList{"-m", "reflink=0"}));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "xfs");
        QVERIFY(!mountPoint.isEmpty());
        for (int d = 0; d < 4; ++d) {
            const QString folder = mountPoint + QString("/d%1").arg(d);
            QVERIFY(QDir().mkpath(folder));
            for (int i = 0; i < 100; ++i)
                QVERIFY(writeFile(folder + QString("/f%1").arg(i), QByteArray(1 + i * 41, 'x')));
        }
        // 400 files in one extent each and one of 8 MiB in two: fragmented data, but no file to move.
        QVERIFY(makeFileInPieces(mountPoint + "/d0/fragmented", 2048, 1024));
        const int extentsAtFirst = extentCount(mountPoint + "/d0/fragmented");
        QCOMPARE(extentsAtFirst, 2);
        const QString uuid = uuidOf(device);
        const QString stateDir = disks.path("state");
        const QStringList lines{"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"};
        const QString config = writeEngineConfig(disks.path("disks.conf"), stateDir, lines);
        const QStringList filesOnly{"defrag", "/ALL", "/U", "/NOPROMPT"};

        const QString firstTrace = disks.path("first.trace");
        const EngineRun first = runEngineTraced(config, filesOnly, firstTrace, "execve");
        QVERIFY2(first.exitCode == 0, qPrintable(first.text() + first.errors));
        QVERIFY2(QRegularExpression(QRegularExpression::escape(mountPoint) +
                                    R"(: defragment done \(fragmentation [1-9]\d*%, no defragmentation needed\))")
                     .match(first.text())
                     .hasMatch(),
                 qPrintable(first.text()));
        QCOMPARE(toolsIn(firstTrace), QStringList{});
        QCOMPARE(extentCount(mountPoint + "/d0/fragmented"), extentsAtFirst);
        QVERIFY2(stateText(stateDir, uuid).contains("measure-files = 401\n") &&
                     stateText(stateDir, uuid).contains("measure-needs-defrag = no"),
                 qPrintable(stateText(stateDir, uuid)));

        verifyNothingDueRun(config, filesOnly, disks.path("second.trace"), mountPoint, 401);
        if (QTest::currentTestFailed()) return;

        // Files in many pieces: once the measurement is due they ask for
        // defragmentation, xfs_fsr runs, and the measurement after it stands.
        QVERIFY(makeFragmentedFile(mountPoint + "/d1/fragmented", 400));
        QVERIFY(makeFragmentedFile(mountPoint + "/d2/fragmented", 400));
        const QString always =
            writeEngineConfig(disks.path("always.conf"), stateDir, lines + QStringList{"measure-days = 0"});
        const QString dueTrace = disks.path("due.trace");
        const EngineRun due = runEngineTraced(always, filesOnly, dueTrace, "execve");
        QVERIFY2(due.exitCode == 0, qPrintable(due.text() + due.errors));
        QVERIFY2(
            QRegularExpression(
                QRegularExpression::escape(mountPoint) +
                R"(: defragment done \(fragmentation \d+% -> [0-4]%, 2 fragmented files, extents \d{3,4} -> \d+\))")
                .match(due.text())
                .hasMatch(),
            qPrintable(due.text()));
        QVERIFY2(toolsIn(dueTrace).contains("/usr/sbin/xfs_fsr"), qPrintable(toolsIn(dueTrace).join(' ')));
        for (const char* name : {"/d0/fragmented", "/d1/fragmented", "/d2/fragmented"})
            QVERIFY(extentCount(mountPoint + name) < 10);
        const QString after = stateText(stateDir, uuid);
        QVERIFY2(after.contains("measure-files = 403\n") && after.contains("measure-needs-defrag = no") &&
                     after.contains("result.defragment.figures = fragmentation_before="),
                 qPrintable(after));
        // With nothing left to move, the next run at login leaves it alone.
        verifyNothingDueRun(config, filesOnly, disks.path("later.trace"), mountPoint, 403);
    }

    // The kernel's own answers, read without a tool: a subvolume is no
    // snapshot, a snapshot is; the device counters are those `btrfs device
    // stats` shows.
    void btrfsFactsComeFromTheKernel() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("btrfs.img", 256, kBtrfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "btrfs", {"nodiscard"});
        QVERIFY(!mountPoint.isEmpty());
        QVERIFY(writeFile(mountPoint + "/data", randomBytes(2 * 1024 * 1024)));
        QCOMPARE(runProgram("btrfs", {"subvolume", "create", "--", mountPoint + "/sub"}).exitCode, 0);
        const QString config = writeEngineConfig(disks.path("disks.conf"), disks.path("state"),
                                                 {"include = " + mountPoint, "treat-as = " + mountPoint + " hdd"});
        const QStringList plan{"defrag", "/ALL", "/U", "/NOPROMPT", "--plan"};
        const EngineRun withSubvolume = runEngine(config, plan);
        QVERIFY2(withSubvolume.text().contains(mountPoint + ": defragment would run (hard disk without snapshots"),
                 qPrintable(withSubvolume.text()));
        QCOMPARE(
            runProgram("btrfs", {"subvolume", "snapshot", "--", mountPoint + "/sub", mountPoint + "/snap"}).exitCode,
            0);
        const EngineRun withSnapshot = runEngine(config, plan);
        QVERIFY2(withSnapshot.text().contains(mountPoint + ": defragment skipped (it has snapshots"),
                 qPrintable(withSnapshot.text()));

        const QString trace = disks.path("check.trace");
        const EngineRun check = runEngineTraced(config, {"scandskw", "/A", "/N"}, trace, "execve");
        QVERIFY2(check.exitCode == 0, qPrintable(check.text() + check.errors));
        QVERIFY2(check.text().contains(mountPoint + ": device stats done (no device errors recorded)"),
                 qPrintable(check.text()));
        QCOMPARE(btrfsDeviceErrors(mountPoint), qint64(0));
        // Only the scrub, which was due, and the disk's health, read at every check, start a tool.
        QStringList tools = programsStarted(trace);
        tools.removeAll(enginePath());
        tools.removeDuplicates();
        QCOMPARE(tools, (QStringList{"/usr/sbin/smartctl", "/usr/bin/btrfs"}));
        const EngineRun again = runEngineTraced(config, {"scandskw", "/A", "/N"}, trace, "execve");
        QVERIFY2(again.text().contains(mountPoint + ": scrub skipped (last scrub "), qPrintable(again.text()));
        QCOMPARE(programsStarted(trace), (QStringList{enginePath(), "/usr/sbin/smartctl"}));
    }

    void scrubStopsAtItsBudgetAndGoesOnNextRun() {
        LoopDisks disks;
        const QString device = disks.attach(disks.makeImage("btrfs.img", 300, kBtrfs));
        QVERIFY(!device.isEmpty());
        const QString mountPoint = disks.mount(device, "btrfs");
        QVERIFY(!mountPoint.isEmpty());
        for (int i = 0; i < 10; ++i)
            QVERIFY(writeFile(mountPoint + QString("/data-%1").arg(i), randomBytes(10 * 1024 * 1024)));
        QVERIFY(syncFilesystem(mountPoint));
        const QString uuid = uuidOf(device);
        const QString speed = "/sys/fs/btrfs/" + uuid + "/devinfo/1/scrub_speed_max";
        if (!QFile::exists(speed)) QSKIP("this kernel cannot limit the scrub's speed");
        // 100 MiB at 1 MiB/s: well past the shortest budget, one minute.
        QVERIFY(writeSysfs(speed, "1m"));
        struct Unlimit {
            QString path;
            ~Unlimit() { writeSysfs(path, "0"); }
        } unlimit{speed};

        const QString stateDir = disks.path("state");
        const QString config =
            writeEngineConfig(disks.path("disks.conf"), stateDir, {"include = " + mountPoint, "budget-minutes = 1"});
        QElapsedTimer timer;
        timer.start();
        const EngineRun first = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(first.exitCode == 0, qPrintable(first.text() + first.errors));
        QVERIFY2(first.text().contains(mountPoint + ": scrub done (partial, goes on next run)"),
                 qPrintable(first.text()));
        QVERIFY2(timer.elapsed() >= 59000 && timer.elapsed() < 90000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(stateText(stateDir, uuid).contains("scrub-interrupted = yes"));
        QVERIFY(!stateText(stateDir, uuid).contains("last-scrub"));

        QVERIFY(writeSysfs(speed, "0"));
        const EngineRun plan = runEngine(config, {"scandskw", "/A", "/N", "--plan"});
        QVERIFY2(plan.text().contains(mountPoint + ": scrub would run (resumes the scrub stopped at its budget"),
                 qPrintable(plan.text()));
        const EngineRun second = runEngine(config, {"scandskw", "/A", "/N"});
        QVERIFY2(second.exitCode == 0, qPrintable(second.text()));
        QVERIFY(second.text().contains(mountPoint + ": scrub done (no errors found)"));
        QVERIFY(stateText(stateDir, uuid).contains("scrub-interrupted = no"));
    }
};

QTEST_GUILESS_MAIN(TestDisksSteps)
#include "test_disks_steps.moc"
