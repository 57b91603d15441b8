#pragma once

// The window's services on Linux: the engine beside the program, the
// stand-ins in the drive folder as the runner finds them, the state folder
// watched for the engine's writes.

#include "window/DisksServices.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <sys/types.h>

class PlatformDisksServices : public QObject, public DisksServices {
public:
    // `engineFolder`: where tidewick-disks lies; the program's own folder by default.
    explicit PlatformDisksServices(const QString& engineFolder = {}, QObject* parent = nullptr);

    void readStatus(std::function<void(const QByteArray&, const QString&)> done) override;
    QByteArray readMapFile(const QString& path) override;
    bool startJob(DisksJob job, std::function<void()> ended, QString& error) override;
    bool startJobFor(DisksJob job, const QString& uuid, std::function<void()> ended, QString& error) override;
    void readPlan(DisksJob job, const QString& uuid, std::function<void(const QString&, const QString&)> done) override;
    void watchResults(std::function<void()> changed) override;

private:
    bool startStandin(DisksJob job, const QStringList& extra, std::function<void()> ended, QString& error);
    void watchStateFolder();

    QString engineFolder_;
    QString stateFolder_;
    QFileSystemWatcher watcher_;
    QTimer settle_;  // one refresh for a burst of writes
    std::function<void()> changed_;
};
