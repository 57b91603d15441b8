#pragma once

// The window tests' status fixture: four filesystems (an optimised ext4 with
// its before picture, a btrfs with a damaged file on a failing disk and its
// chunks before and after a free-space run, an xfs this kernel cannot check,
// a vfat never checked and without a picture), with the map files beside it,
// in the form `status --json` gives them (test_disks_window_results holds it
// to the engine's own output).

#include <QByteArray>
#include <QString>

QString fixtureFolder();
// The fixture's status text with its map paths in `stateDir` (the fixture folder by default).
QByteArray fixtureStatus(const QString& stateDir = fixtureFolder());
// A status of `count` made-up filesystems, for the window's opening time.
QByteArray manyFilesystemsStatus(int count);
