#pragma once

// The window tests' status fixture: three filesystems (an optimised ext4 with
// its before picture, a btrfs with a problem and its chunks before and after
// a free-space run, a vfat without a picture), with the map files beside it.

#include <QByteArray>
#include <QString>

QString fixtureFolder();
// The fixture's status text with its map paths in `stateDir` (the fixture folder by default).
QByteArray fixtureStatus(const QString& stateDir = fixtureFolder());
// A status of `count` made-up filesystems, for the window's opening time.
QByteArray manyFilesystemsStatus(int count);
