#pragma once

#include "base/ChildProcess.h"
#include "standin/EngineLine.h"
#include "standin/Work.h"

#include <QStringList>
#include <QTimer>

class QSocketNotifier;

namespace standin {

// The engine started by the stand-in itself: as root, and for "--plan" as any
// user. Its stdout comes through a pipe; its stderr reaches the stand-in's own.
// It is followed by the handle on its process, and asked to stop when the
// stand-in ends without having asked it (killed, say), so that a root engine
// never goes on with nobody reading its lines.
class EngineRun : public Work {
    Q_OBJECT
public:
    EngineRun(const QString& programName, const QString& enginePath, const QStringList& arguments, LineRouter& router,
              QObject* parent = nullptr);

    void start() override;
    void stop() override;

private:
    void readOutput();
    void engineEnded();
    void finish(int exitCode);

    QString programName_;
    QString enginePath_;
    QStringList arguments_;
    LineRouter& router_;
    LineSplitter splitter_;
    disks::Child engine_;
    disks::UniqueFd output_;
    QSocketNotifier* outputNotifier_ = nullptr;
    QSocketNotifier* endNotifier_ = nullptr;
    QTimer endPoll_;  // where the kernel gives no handle on the process
    bool stopped_ = false;
    bool ended_ = false;
};

}  // namespace standin
