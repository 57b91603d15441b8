#include "window/PlatformDisksServices.h"

#include "plan/DisksConfig.h"
#include "platform/DosPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace {

// The runner's own command lines for the two jobs.
const QString CheckLine = QStringLiteral("C:\\WINDOWS\\SCANDSKW.EXE");
const QStringList CheckSwitches = {"/A", "/N"};
const QString OptimiseLine = QStringLiteral("C:\\WINDOWS\\DEFRAG.EXE");
const QStringList OptimiseFilesSwitches = {"/ALL", "/U", "/NOPROMPT"};

constexpr int kStatusTimeoutMs = 10000;
constexpr qint64 kMapFileLimit = 1 << 20;  // a map is a few KiB

// The state folder the engine keeps its results in, from the same config it reads.
QString stateFolderFromConfig() {
    std::string error;
    const auto config = disks::loadConfig(disks::configPath(::getuid(), false), error);
    return QString::fromStdString(config ? config->stateDir : disks::Config{}.stateDir);
}

}  // namespace

PlatformDisksServices::PlatformDisksServices(const QString& engineFolder, QObject* parent)
    : QObject(parent), engineFolder_(engineFolder.isEmpty() ? QCoreApplication::applicationDirPath() : engineFolder) {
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

bool PlatformDisksServices::startJob(DisksJob job, std::function<void()> ended, QString& error) {
    const bool check = job == DisksJob::Check;
    const QString program = resolveDosProgram(check ? CheckLine : OptimiseLine, defaultDataRoots());
    if (program.isEmpty()) {
        error = QString("%1 is not in the drive folder").arg(check ? CheckLine : OptimiseLine);
        return false;
    }
    // Started apart from the window, so that closing the window never ends a job.
    qint64 pid = 0;
    if (!QProcess::startDetached(program, check ? CheckSwitches : OptimiseFilesSwitches, QDir::homePath(), &pid) ||
        pid <= 0) {
        error = program + " cannot be started";
        return false;
    }
    auto* poll = new QTimer(this);
    poll->setInterval(500);
    QObject::connect(poll, &QTimer::timeout, this, [poll, pid, ended] {
        if (::kill(pid_t(pid), 0) == 0 || errno == EPERM) return;
        poll->deleteLater();
        if (ended) ended();
    });
    poll->start();
    return true;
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
