/*
 * Shapes files on mounted test filesystems (in separate pieces, in thinned-out btrfs chunks, or as
 * ballast that uses up free space) and reads the resulting layout back through filefrag, btrfs,
 * blkid and statvfs. The functions that shape files stop at the first failed step and leave behind
 * what they had made. They sync the filesystem before reporting success, so a reader called
 * afterwards sees allocation that has reached the disk.
 */
#include "DiskContents.h"

#include "LoopDisks.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

QByteArray randomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    // fillRange counts 32-bit words, not bytes: 4096 bytes are 1024 words.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

bool syncFilesystem(const QString& path) {
    // syncfs takes a descriptor of anything on the filesystem, so a read-only one on a file or on
    // the mount point itself will do.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

bool syncFilesystems(const QStringList& paths) {
    return std::all_of(paths.begin(), paths.end(), [](const QString& path) { return syncFilesystem(path); });
}

bool makeFragmentedFile(const QString& path, int blocks) { return makeFileInPieces(path, blocks, 1); }

// Two files take turns, piece by piece, with fallocate (which places exactly
// what it is asked), then the other file goes and leaves the holes.
bool makeFileInPieces(const QString& path, int blocks, int blocksPerPiece) {
    const QString other = path + ".other";
    const int a = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int b = ::open(QFile::encodeName(other).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A piece size of zero would never move the loop below forward.
    bool ok = a >= 0 && b >= 0 && blocksPerPiece > 0;
    for (int i = 0; ok && i < blocks; i += blocksPerPiece) {
        // With 10 blocks in pieces of 4, the pieces start at blocks 0, 4 and 8, and the last is
        // cut to 2 blocks.
        const off_t at = off_t(i) * 4096, length = off_t(std::min(blocksPerPiece, blocks - i)) * 4096;
        ok = ::posix_fallocate(a, at, length) == 0 && ::posix_fallocate(b, at, length) == 0;
    }
    const QByteArray data = randomBytes(qsizetype(blocks) * 4096);
    ok = ok && ::pwrite(a, data.constData(), size_t(data.size()), 0) == data.size() && ::fsync(a) == 0;
    ok = ok && ::pwrite(b, data.constData(), size_t(data.size()), 0) == data.size() && ::fsync(b) == 0;
    if (a >= 0) ::close(a);
    // Closed before the removal below: an open descriptor would keep the removed file's blocks
    // allocated, and there would be no holes.
    if (b >= 0) ::close(b);
    return ok && QFile::remove(other) && syncFilesystem(path);
}

int extentCount(const QString& path) {
    const ToolOutput out = runProgram("filefrag", {"--", path});
    const auto match = QRegularExpression(R"(: (\d+) extents? found)").match(out.output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

bool leaveNearlyEmptyChunks(const QString& mountPoint, const QByteArray& block) {
    auto name = [&](int i) { return mountPoint + QString("/fill-%1").arg(i, 3, 10, QChar('0')); };
    for (int i = 0; i < 300; ++i) {
        QFile file(name(i));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(block) != block.size()) return false;
    }
    // Written out before anything is removed, since a file deleted while its data is still only in
    // memory may never take space in a chunk.
    if (!syncFilesystem(mountPoint)) return false;
    // Numbers 0, 15, 30 up to 285 stay, 20 files of the 300.
    for (int i = 0; i < 300; ++i)
        if (i % 15 != 0 && !QFile::remove(name(i))) return false;
    return syncFilesystem(mountPoint) && runProgram("btrfs", {"filesystem", "sync", "--", mountPoint}).exitCode == 0;
}

qint64 btrfsDataAllocated(const QString& mountPoint) {
    const ToolOutput out = runProgram("btrfs", {"filesystem", "df", "-b", "--", mountPoint});
    // Total is the space given to data chunks, used or not. The multiline option lets ^ match at
    // the Data line wherever it stands in the output, and -b gives plain bytes, so the digits need
    // no unit.
    const auto match =
        QRegularExpression(R"(^Data, [^:]+: total=(\d+))", QRegularExpression::MultilineOption).match(out.output);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// -p: blkid's cache may still know the filesystem that an earlier image had
// on the same loop device.
QString uuidOf(const QString& device) {
    return runProgram("blkid", {"-p", "-s", "UUID", "-o", "value", "--", device}).output.trimmed();
}

double freeShare(const QString& path) {
    struct statvfs space {};
    // A filesystem may report zero blocks, as some virtual ones do; that would divide by zero
    // below.
    if (::statvfs(QFile::encodeName(path).constData(), &space) != 0 || space.f_blocks == 0) return -1;
    return 100.0 * static_cast<double>(space.f_bavail) / static_cast<double>(space.f_blocks);
}

bool fillUntilFree(const QString& mountPoint, const QString& name, qint64 freeBytes) {
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(mountPoint).constData(), &space) != 0) return false;
    // f_bavail counts units of f_frsize, not bytes.
    qint64 take = qint64(space.f_bavail) * qint64(space.f_frsize) - freeBytes;
    if (take <= 0) return false;
    // Files of 16 MiB, the last with the rest: each one extent, none a file to defragment.
    constexpr qint64 kPiece = 16 * 1024 * 1024;
    for (int i = 0; take > 0; ++i) {
        // The last file takes everything under 32 MiB, so no small remainder gets a file of its
        // own: 40 MiB becomes 16 and 24.
        const qint64 size = take < 2 * kPiece ? take : kPiece;
        const QString path = mountPoint + "/" + name + QString("-%1").arg(i, 3, 10, QChar('0'));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && ::posix_fallocate(fd, 0, size) == 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) return false;
        take -= size;
    }
    return syncFilesystem(mountPoint);
}
