#include "window/PlatformDisksServices.h"

#include "DiskJobs.h"
#include "plan/DisksConfig.h"
#include "platform/DosPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

#include <memory>
#include <utility>

namespace {

// The runner's own command lines for the two jobs, from the one list of them.
constexpr const disk_jobs::DiskJob& CheckJob = disk_jobs::jobNamed("check");
constexpr const disk_jobs::DiskJob& FilesOnlyJob = disk_jobs::jobNamed("defrag-files");
QString programOf(const disk_jobs::DiskJob& job) { return QString::fromStdString(disk_jobs::runnerProgramPath(job)); }
QStringList switchesOf(const disk_jobs::DiskJob& job) {
    return QString::fromUtf8(job.runnerSwitches.data(), qsizetype(job.runnerSwitches.size()))
        .split(' ', Qt::SkipEmptyParts);
}
const QString CheckLine = programOf(CheckJob);
const QStringList CheckSwitches = switchesOf(CheckJob);
const QString OptimiseLine = programOf(FilesOnlyJob);
const QStringList OptimiseFilesSwitches = switchesOf(FilesOnlyJob);

constexpr int kStatusTimeoutMs = 10000;
// A plan reads the kept results and probes the filesystem: no tool runs.
constexpr int kPlanTimeoutMs = 30000;
// How long a plan's stand-in has to end after SIGTERM, which it passes on to
// the engine it started, before SIGKILL ends it (and would leave the engine).
constexpr int kPlanGraceMs = 2000;

// A plan's stand-in asked to end, then made to end if it has not after the grace.
void endGently(QProcess* process) {
    if (process->state() == QProcess::NotRunning) return;
    process->terminate();
    QTimer::singleShot(kPlanGraceMs, process, [process] {
        if (process->state() != QProcess::NotRunning) process->kill();
    });
}

// The stand-ins' form for one filesystem; the row's UUID, as the status gave it.
QStringList onlySwitches(const QString& uuid) { return {"--only", "UUID=" + uuid}; }
constexpr qint64 kMapFileLimit = 1 << 20;  // a map is a few KiB

// The state folder the engine keeps its results in, from the same config it reads.
QString stateFolderFromConfig() {
    std::string error;
    const auto config = disks::loadConfig(disks::configPath(::getuid(), false), error);
    return QString::fromStdString(config ? config->stateDir : disks::Config{}.stateDir);
}

}  // namespace

StartedStandin startStandinApart(const ProgramApart& what) {
    disks::Child child = startApart(what);
    StartedStandin started;
    started.started = child.started();
    started.error = QString::fromStdString(child.started() ? child.handleError() : child.startError());
    started.handle = child.releaseHandle();
    return started;
}

PlatformDisksServices::PlatformDisksServices(const QString& engineFolder, QObject* parent, StandinStarter starter)
    : QObject(parent),
      engineFolder_(engineFolder.isEmpty() ? QCoreApplication::applicationDirPath() : engineFolder),
      starter_(std::move(starter)) {
    // The status and the plans are read from programs the toolkit starts,
    // which a SIGCHLD ignored by the window's own parent would have read as
    // crashed, every answer lost.
    disks::keepChildrenEnds();
    settle_.setSingleShot(true);
    settle_.setInterval(300);
    QObject::connect(&settle_, &QTimer::timeout, this, [this] {
        watchStateFolder();
        if (changed_) changed_();
    });
    auto soon = [this] { settle_.start(); };
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, soon);
    QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, this, soon);
}

void PlatformDisksServices::readStatus(std::function<void(const QByteArray&, const QString&)> done) {
    auto* process = new QProcess(this);
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, process, [process] { process->kill(); });
    QObject::connect(process, &QProcess::finished, this, [process, done](int code, QProcess::ExitStatus status) {
        const QByteArray out = process->readAllStandardOutput();
        const QString err = QString::fromUtf8(process->readAllStandardError()).trimmed();
        process->deleteLater();
        if (status != QProcess::NormalExit) return done({}, "the disk tools' status did not answer in time");
        if (code != 0) return done({}, err.isEmpty() ? QString("the disk tools' status ended with %1").arg(code) : err);
        done(out, {});
    });
    QObject::connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        done({}, "the disk tools cannot be started: " + process->errorString());
    });
    process->setProgram(engineFolder_ + "/tidewick-disks");
    process->setArguments({"status", "--json"});
    process->setStandardInputFile(QProcess::nullDevice());
    timer->start(kStatusTimeoutMs);
    process->start();
}

QByteArray PlatformDisksServices::readMapFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMapFileLimit) return {};
    return file.read(kMapFileLimit);
}

bool PlatformDisksServices::startJob(DisksJob job, JobEnded ended, QString& error) {
    return startStandin(job, {}, std::move(ended), error);
}

bool PlatformDisksServices::startJobFor(DisksJob job, const QString& uuid, JobEnded ended, QString& error) {
    return startStandin(job, onlySwitches(uuid), std::move(ended), error);
}

void PlatformDisksServices::readPlan(DisksJob job, const QString& uuid,
                                     std::function<void(const QString&, const QString&)> done) {
    const bool check = job == DisksJob::Check;
    const QString program = resolveDosProgram(check ? CheckLine : OptimiseLine, defaultDataRoots());
    if (program.isEmpty())
        return done({}, QString("%1 is not in the drive folder").arg(check ? CheckLine : OptimiseLine));
    auto* process = new QProcess(this);
    plans_.removeAll(nullptr);
    plans_ << process;
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    auto late = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, process, [process, late] {
        *late = true;
        endGently(process);
    });
    QObject::connect(process, &QProcess::finished, this, [process, done, late](int code, QProcess::ExitStatus status) {
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        const QString err = QString::fromUtf8(process->readAllStandardError()).trimmed();
        process->deleteLater();
        if (*late || status != QProcess::NormalExit) return done({}, "the plan did not come in time");
        if (code != 0) return done({}, err.isEmpty() ? QString("the plan ended with exit code %1").arg(code) : err);
        done(out, {});
    });
    QObject::connect(process, &QProcess::errorOccurred, this, [process, program, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        done({}, program + " cannot be started: " + process->errorString());
    });
    process->setProgram(program);
    process->setArguments((check ? CheckSwitches : OptimiseFilesSwitches) + onlySwitches(uuid) + QStringList{"--plan"});
    process->setWorkingDirectory(QDir::homePath());
    process->setStandardInputFile(QProcess::nullDevice());
    timer->start(kPlanTimeoutMs);
    process->start();
}

bool PlatformDisksServices::startStandin(DisksJob job, const QStringList& extra, JobEnded ended, QString& error) {
    const bool check = job == DisksJob::Check;
    const QString program = resolveDosProgram(check ? CheckLine : OptimiseLine, defaultDataRoots());
    if (program.isEmpty()) {
        error = QString("%1 is not in the drive folder").arg(check ? CheckLine : OptimiseLine);
        return false;
    }
    // Started apart from the window, so that closing the window never ends a
    // job, and followed by the handle on its process: a PID could be another
    // process's by the time it is looked at.
    StartedStandin started =
        starter_({program, (check ? CheckSwitches : OptimiseFilesSwitches) + extra, QDir::homePath(), false});
    if (!started.started) {
        error = program + " cannot be started: " + started.error;
        return false;
    }
    if (!followToEnd(std::move(started.handle), this, [ended](const disks::ChildEnd&) {
            if (ended) ended({});
        })) {
        const QString why = started.error.isEmpty() ? QString("no handle on its process") : started.error;
        if (ended) ended(why);
    }
    return true;
}

void PlatformDisksServices::cancelPlans() {
    for (QProcess* process : std::exchange(plans_, {})) {
        if (!process) continue;
        // Its answer goes nowhere now; the process goes once it has ended.
        QObject::disconnect(process, nullptr, this, nullptr);
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            continue;
        }
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        endGently(process);
    }
}

PlatformDisksServices::~PlatformDisksServices() {
    // No event loop any more: the same ending, waited for here.
    for (QProcess* process : std::exchange(plans_, {})) {
        if (!process) continue;
        QObject::disconnect(process, nullptr, this, nullptr);
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(kPlanGraceMs)) {
            process->kill();
            process->waitForFinished(kPlanGraceMs);
        }
    }
}

void PlatformDisksServices::watchResults(std::function<void()> changed) {
    changed_ = std::move(changed);
    stateFolder_ = stateFolderFromConfig();
    watchStateFolder();
}

void PlatformDisksServices::watchStateFolder() {
    // The folder may be made only by the first job; until then its parent is watched.
    if (stateFolder_.isEmpty()) return;
    const QStringList watched = watcher_.directories();
    const QString target = QFileInfo::exists(stateFolder_) ? stateFolder_ : QFileInfo(stateFolder_).absolutePath();
    if (watched.contains(target)) return;
    if (!watched.isEmpty()) watcher_.removePaths(watched);
    if (QFileInfo::exists(target)) watcher_.addPath(target);
}
