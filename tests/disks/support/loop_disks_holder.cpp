// Makes a loop fixture with a mounted ext4 on it, says where, and waits to be
// killed: the fixture's cleanup test kills it before any destructor can run.
#include "LoopDisks.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LoopDisks disks;
    const QString device = disks.attach(disks.makeImage("held.img", 32, {"mkfs.ext4", "-q", "-F"}));
    const QString mountPoint = device.isEmpty() ? QString() : disks.mount(device, "held");
    if (mountPoint.isEmpty()) return 1;
    std::printf("%s\n%s\n%s\n", qPrintable(disks.path("")), qPrintable(device), qPrintable(mountPoint));
    std::fflush(stdout);
    for (;;) ::pause();
}
