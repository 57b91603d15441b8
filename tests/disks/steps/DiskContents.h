#pragma once

// What the disk tools' tests write on their loop filesystems and read off
// them again.

#include <QByteArray>
#include <QString>

QByteArray randomBytes(qsizetype size);
bool syncAll();
// A file whose every block is its own extent.
bool makeFragmentedFile(const QString& path, int blocks);
// filefrag's count of the file's extents; -1 when it cannot tell.
int extentCount(const QString& path);
// "Data, single: total=..." of btrfs filesystem df, in bytes; -1 when it cannot tell.
qint64 btrfsDataAllocated(const QString& mountPoint);
// The filesystem's UUID, probed on the device itself.
QString uuidOf(const QString& device);
