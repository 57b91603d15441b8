// Makes a loop fixture with a mounted ext4 on it, says where, and waits to be
// killed: the fixture's cleanup test kills it before any destructor can run.
// With "--folder TEMPLATE" it makes a guarded folder of that template instead,
// with a file in it, and says where that is.
#include "GuardedFolder.h"
#include "LoopDisks.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--folder") == 0) {
        GuardedTemporaryDir folder(QString::fromLocal8Bit(argv[2]));
        QFile file(folder.filePath("held"));
        if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write("held") != 4) return 1;
        file.close();
        std::printf("%s\n", qPrintable(folder.path()));
        std::fflush(stdout);
        for (;;) ::pause();
    }
    LoopDisks disks;
    const QString device = disks.attach(disks.makeImage("held.img", 32, {"mkfs.ext4", "-q", "-F"}));
    const QString mountPoint = device.isEmpty() ? QString() : disks.mount(device, "held");
    if (mountPoint.isEmpty()) return 1;
    std::printf("%s\n%s\n%s\n", qPrintable(disks.path("")), qPrintable(device), qPrintable(mountPoint));
    std::fflush(stdout);
    for (;;) ::pause();
}
