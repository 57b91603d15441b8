#pragma once

#include "base/FileDescriptor.h"

#include <QString>

#include <utility>

// A per-user lock that tells whether an earlier instance of a program runs:
// flock on <name>.lock in the store's folder. The kernel drops the lock when the process dies, so a crash leaves
// nothing that blocks the next start. The descriptor is close-on-exec: no
// started program inherits the lock.
class InstanceLock {
public:
    explicit InstanceLock(QString programName) : programName_(std::move(programName)) {}
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on the first call. True when another process holds it.
    bool heldElsewhere();

    static QString lockFolder();

private:
    QString programName_;
    disks::UniqueFd fd_;
    bool checked_ = false;
    bool heldElsewhere_ = false;
};
