#pragma once

// The window's services on Linux: the engine beside the program, the
// stand-ins in the drive folder as the runner finds them, the state folder
// watched for the engine's writes.

#include "platform/ProgramApart.h"
#include "window/DisksServices.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

// What starting a stand-in gave: not started (why in `error`), or started
// with the handle on its process that it is followed by (invalid: it cannot
// be followed, why in `error`).
struct StartedStandin {
    bool started = false;
    disks::UniqueFd handle;
    QString error;
};
// Starts a stand-in; the real one starts it apart from the window, and a test
// gives its own (a process that has ended, one whose PID is another's by now).
using StandinStarter = std::function<StartedStandin(const ProgramApart&)>;
StartedStandin startStandinApart(const ProgramApart& what);

class PlatformDisksServices : public QObject, public DisksServices {
public:
    // `engineFolder`: where tidewick-disks lies; the program's own folder by default.
    explicit PlatformDisksServices(const QString& engineFolder = {}, QObject* parent = nullptr,
                                   StandinStarter starter = startStandinApart);

    void readStatus(std::function<void(const QByteArray&, const QString&)> done) override;
    QByteArray readMapFile(const QString& path) override;
    bool startJob(DisksJob job, JobEnded ended, QString& error) override;
    bool startJobFor(DisksJob job, const QString& uuid, JobEnded ended, QString& error) override;
    void readPlan(DisksJob job, const QString& uuid, std::function<void(const QString&, const QString&)> done) override;
    void watchResults(std::function<void()> changed) override;
    void cancelPlans() override;
    // A plan still being read when the window closes is ended as a cancelled one is.
    ~PlatformDisksServices() override;

private:
    bool startStandin(DisksJob job, const QStringList& extra, JobEnded ended, QString& error);
    void watchStateFolder();

    QString engineFolder_;
    StandinStarter starter_;
    QString stateFolder_;
    QFileSystemWatcher watcher_;
    QTimer settle_;  // one refresh for a burst of writes
    std::function<void()> changed_;
    QList<QPointer<QProcess>> plans_;  // the stand-ins reading a plan
};
