#pragma once

#include "standin/EngineLine.h"
#include "standin/Job.h"

#include <QProcess>
#include <QStringList>

namespace standin {

// The engine started by the stand-in itself: as root, and for "--plan" as any
// user. Its stdout comes through a pipe; its stderr reaches the stand-in's own.
class EngineRun : public Job {
    Q_OBJECT
public:
    EngineRun(const QString& programName, const QString& enginePath, const QStringList& arguments, LineRouter& router,
              QObject* parent = nullptr);

    void start() override;
    void stop() override;

private:
    void readOutput();
    void finish(int exitCode);

    QString programName_;
    QString enginePath_;
    QStringList arguments_;
    LineRouter& router_;
    LineSplitter splitter_;
    QProcess engine_;
    bool stopped_ = false;
    bool ended_ = false;
};

}  // namespace standin
