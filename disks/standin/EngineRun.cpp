#include "standin/EngineRun.h"

#include "plan/Model.h"

#include <cstdio>

namespace standin {

EngineRun::EngineRun(const QString& programName, const QString& enginePath, const QStringList& arguments,
                     LineRouter& router, QObject* parent)
    : Job(parent), programName_(programName), enginePath_(enginePath), arguments_(arguments), router_(router) {
    engine_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    engine_.setStandardInputFile(QProcess::nullDevice());
    connect(&engine_, &QProcess::readyReadStandardOutput, this, &EngineRun::readOutput);
    connect(&engine_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        readOutput();
        for (const QByteArray& line : splitter_.finish()) router_.feed(line);
        // Stopped by us, the run did not reach its end whatever the engine made of it.
        if (stopped_) return finish(disks::ExitCode::Stopped);
        // An engine ended by a signal that was not ours did not finish its work.
        finish(status == QProcess::NormalExit ? code : disks::ExitCode::StepFailed);
    });
    connect(&engine_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        std::fprintf(stderr, "%s: cannot start the disk engine %s: %s\n", qPrintable(programName_),
                     qPrintable(enginePath_), qPrintable(engine_.errorString()));
        finish(disks::ExitCode::StepFailed);
    });
}

void EngineRun::start() {
    if (stopped_ || ended_) return;
    engine_.start(enginePath_, arguments_);
}

void EngineRun::stop() {
    if (ended_ || stopped_) return;
    stopped_ = true;
    // Stopped before the engine began: there is nothing to wait for.
    if (engine_.state() == QProcess::NotRunning) return finish(disks::ExitCode::Stopped);
    engine_.terminate();
}

void EngineRun::readOutput() {
    for (const QByteArray& line : splitter_.add(engine_.readAllStandardOutput())) router_.feed(line);
}

void EngineRun::finish(int exitCode) {
    if (ended_) return;
    ended_ = true;
    emit ended(exitCode);
}

}  // namespace standin
