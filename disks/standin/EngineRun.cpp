#include "standin/EngineRun.h"

#include "model/Model.h"
#include "standin/StandinLog.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace standin {

namespace {

// A notifier may be in its own signal: it goes from the event loop.
void drop(QSocketNotifier*& notifier) {
    if (!notifier) return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

}  // namespace

EngineRun::EngineRun(const QString& programName, const QString& enginePath, const QStringList& arguments,
                     LineRouter& router, QObject* parent)
    : Work(parent), programName_(programName), enginePath_(enginePath), arguments_(arguments), router_(router) {
    endPoll_.setInterval(100);
    connect(&endPoll_, &QTimer::timeout, this, &EngineRun::engineEnded);
}

void EngineRun::start() {
    if (stopped_ || ended_) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        standinSays(programName_, QString("cannot start the disk engine %1: no pipe: %2")
                                      .arg(enginePath_, QString::fromLocal8Bit(std::strerror(errno))));
        return finish(disks::ExitCode::StepFailed);
    }
    output_.reset(fds[0]);
    disks::UniqueFd writeEnd(fds[1]);
    // The engine's end of the pipe blocks as any program's stdout does.
    ::fcntl(writeEnd.get(), F_SETFL, ::fcntl(writeEnd.get(), F_GETFL) & ~O_NONBLOCK);

    disks::ChildStart start;
    start.program = QFile::encodeName(enginePath_).toStdString();
    start.argv.push_back(start.program);
    for (const QString& argument : arguments_) start.argv.push_back(argument.toLocal8Bit().toStdString());
    start.handles = {{0, disks::kNullHandle}, {1, writeEnd.get()}, {2, 2}};
    start.deathSignal = SIGTERM;
    engine_ = disks::startChild(start);
    writeEnd.reset();
    if (!engine_.started()) {
        output_.reset();
        standinSays(programName_,
                    "cannot start the disk engine " + QString::fromLocal8Bit(engine_.startError().c_str()));
        return finish(disks::ExitCode::StepFailed);
    }
    outputNotifier_ = new QSocketNotifier(output_.get(), QSocketNotifier::Read, this);
    connect(outputNotifier_, &QSocketNotifier::activated, this, &EngineRun::readOutput);
    if (engine_.handle() >= 0) {
        endNotifier_ = new QSocketNotifier(engine_.handle(), QSocketNotifier::Read, this);
        connect(endNotifier_, &QSocketNotifier::activated, this, &EngineRun::engineEnded);
    } else {
        endPoll_.start();
    }
}

void EngineRun::stop() {
    if (ended_ || stopped_) return;
    stopped_ = true;
    // Stopped before the engine began: there is nothing to wait for.
    if (!engine_.started()) return finish(disks::ExitCode::Stopped);
    engine_.signal(SIGTERM);
}

void EngineRun::readOutput() {
    if (!output_) return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
        if (got > 0) {
            for (const QByteArray& line : splitter_.add(QByteArray(buffer, got))) router_.feed(line);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return;
        // Its end, or a pipe that cannot be read: nothing more comes.
        drop(outputNotifier_);
        output_.reset();
        return;
    }
}

void EngineRun::engineEnded() {
    if (ended_) return;
    const disks::ChildEnd end = engine_.reapIfEnded();
    if (!end.ended) return;
    endPoll_.stop();
    drop(endNotifier_);
    // What it wrote just before its end; a program it left running that holds
    // the pipe is not waited for.
    readOutput();
    drop(outputNotifier_);
    output_.reset();
    for (const QByteArray& line : splitter_.finish()) router_.feed(line);
    // Stopped by us, the run did not reach its end whatever the engine made of it.
    if (stopped_) return finish(disks::ExitCode::Stopped);
    // An engine ended by a signal that was not ours did not finish its work.
    finish(end.signal == 0 && end.error.empty() ? end.exitCode : disks::ExitCode::StepFailed);
}

void EngineRun::finish(int exitCode) {
    if (ended_) return;
    ended_ = true;
    emit ended(exitCode);
}

}  // namespace standin
