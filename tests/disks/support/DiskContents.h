#pragma once

// What the disk tools' tests write on their loop filesystems and read off
// them again.

#include <QByteArray>
#include <QString>
#include <QStringList>

QByteArray randomBytes(qsizetype size);
// Writes out the one filesystem that holds `path` and commits its journal
// (syncfs). Tests write out only their own filesystems: a sync of the whole
// machine would also write out another test's filesystem in the middle of
// its work, and a btrfs rewriting a file then puts it in several pieces.
bool syncFilesystem(const QString& path);
bool syncFilesystems(const QStringList& paths);
// A file whose every block is its own extent.
bool makeFragmentedFile(const QString& path, int blocks);
// A file of `blocks` 4 KiB blocks in pieces of `blocksPerPiece`, each apart
// from the next on the device.
bool makeFileInPieces(const QString& path, int blocks, int blocksPerPiece);
// filefrag's count of the file's extents; -1 when it cannot tell.
int extentCount(const QString& path);
// Fills btrfs chunks in turn with 300 files fill-000 ... fill-299 that each hold
// `block`, then removes all but every fifteenth, so that the data chunks stand
// nearly empty; synced to disk.
bool leaveNearlyEmptyChunks(const QString& mountPoint, const QByteArray& block);
// "Data, single: total=..." of btrfs filesystem df, in bytes; -1 when it cannot tell.
qint64 btrfsDataAllocated(const QString& mountPoint);
// The filesystem's UUID, probed on the device itself.
QString uuidOf(const QString& device);
// The share of the filesystem that users may still write, 0 to 100 (f_bavail
// of f_blocks); -1 when it cannot be read.
double freeShare(const QString& path);
// Takes space with preallocated files `name`-000 ... until `freeBytes` are
// left free as users see them (f_bavail); each is one extent.
bool fillUntilFree(const QString& mountPoint, const QString& name, qint64 freeBytes);
