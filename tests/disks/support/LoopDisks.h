#pragma once

// Real filesystems on loop images for the disk tools' tests. Everything the
// fixture makes lives under its own temporary folder, and its destructor
// unmounts and detaches all of it, also when a test failed half way; a
// guardian process does the same when the test is killed before then.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct ToolOutput {
    int exitCode = -1;
    QString output;  // stdout and stderr
};

// Runs a program with an argument list (never a shell) and waits for it.
ToolOutput runProgram(const QString& program, const QStringList& arguments, int timeoutMs = 120000);

// Waits until udev has handled every device event so far, so that its links
// in /dev/disk stand as they will (made for a new filesystem, gone with a
// detached one); at once where no udev runs, as no link comes then.
bool settleUdev();

// Whether this test may make loop devices; `reason` says why not.
bool loopDevicesUsable(QString& reason);

// In a test function: skips the test where loop devices cannot be had, and
// fails it on CI, where the disk tests must run.
#define REQUIRE_LOOP_DEVICES()                                                                          \
    do {                                                                                                \
        QString loopReason;                                                                             \
        if (loopDevicesUsable(loopReason)) break;                                                       \
        if (qEnvironmentVariable("CI") == "true")                                                       \
            QFAIL(qPrintable("on CI the disk tests must run: " + loopReason));                          \
        QSKIP(qPrintable(loopReason));                                                                  \
    } while (false)

class LoopDisks {
public:
    LoopDisks();
    ~LoopDisks();
    LoopDisks(const LoopDisks&) = delete;
    LoopDisks& operator=(const LoopDisks&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // A sparse image file of `megabytes` with the filesystem `mkfs` makes on it
    // (the image path is added as the last argument). Empty on failure.
    QString makeImage(const QString& name, int megabytes, const QStringList& mkfs);
    // The loop device now backed by `image`; empty on failure.
    QString attach(const QString& image);
    // Mounts `device` on a new folder `dirName` under the fixture's folder; gives the mount point.
    QString mount(const QString& device, const QString& dirName, const QStringList& options = {});
    // Unmounts, and returns once the filesystem has ended and its device is free.
    bool unmount(const QString& mountPoint);
    bool detach(const QString& device);

    // The whole image's SHA-256, read from its file.
    static QByteArray checksum(const QString& image);

private:
    QTemporaryDir dir_;
    QStringList mounts_, devices_;
    QMap<QString, QString> deviceOf_;  // by mount point
};
