#pragma once

#include <QObject>

namespace standin {

// A stand-in's work: the engine run directly, or the system service's unit.
// It ends exactly once, with the exit code the stand-in exits with.
class Work : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Begins the work; `ended` follows, at once when it cannot begin.
    virtual void start() = 0;
    // Ends the work cleanly (SIGTERM, SIGINT, the window's Stop button); `ended`
    // follows with disks::ExitCode::Stopped once it has really ended.
    virtual void stop() = 0;

signals:
    void ended(int exitCode);
};

}  // namespace standin
