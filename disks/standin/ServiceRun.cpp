#include "standin/ServiceRun.h"

#include "wire/LineProtocol.h"
#include "model/Model.h"
#include "standin/StandinLog.h"

#include "DiskJobs.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <cstdio>

namespace standin {

namespace {

QString busText(std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); }

const QString Broker = busText(disk_jobs::kBusName);
const QString BrokerPath = busText(disk_jobs::kBusPath);
const QString BrokerInterface = busText(disk_jobs::kBusInterface);
const QString Systemd = "org.freedesktop.systemd1";
const QString ManagerPath = "/org/freedesktop/systemd1";
const QString ManagerInterface = "org.freedesktop.systemd1.Manager";

// A polkit refusal or a denied bus policy come back immediately; a slow answer
// is the broker being started, or systemd under load at login, which is worth
// a few seconds' wait.
constexpr int CallTimeoutMs = 10000;
// systemd ends a unit that will not stop after its stop timeout (90 s by
// default); beyond that something is wrong with systemd itself.
constexpr int StopLimitMs = 150000;
constexpr int TailIntervalMs = 200;
// The broker answers Busy while this user's other requests hold its places
// (two at a time), which polkit and systemd give back within a second or two:
// asked again after a pause, a few times, before the start counts as refused.
constexpr int BusyTries = 8;
constexpr int BusyPauseMs = 500;

// The unit ended by exit(): its ExecMainStatus is the exit code (CLD_EXITED).
constexpr int ExitedNormally = 1;
// systemd's Result of a unit a process of which the kernel ended at its memory bound.
const QString OomKillResult = "oom-kill";

}  // namespace

ServiceRun::ServiceRun(const QString& programName, const UnitChoice& choice, const QString& reportFolder,
                       LineRouter& router, QObject* parent)
    : Work(parent),
      programName_(programName),
      choice_(choice),
      reportPath_(reportFolder + '/' + choice.reportFile),
      router_(router),
      report_(reportPath_),
      bus_(QDBusConnection::systemBus()) {
    tail_.setInterval(TailIntervalMs);
    connect(&tail_, &QTimer::timeout, this, [this] { readReport(false); });
    stopLimit_.setSingleShot(true);
    connect(&stopLimit_, &QTimer::timeout, this, [this] {
        standinSays(programName_, choice_.unit + " did not stop in time; it may go on in the background");
        finish(disks::ExitCode::Stopped);
    });
}

QDBusMessage ServiceRun::managerCall(const QString& method, const QVariantList& arguments) const {
    QDBusMessage call = QDBusMessage::createMethodCall(Systemd, ManagerPath, ManagerInterface, method);
    call.setArguments(arguments);
    // The runner's lines say /N and /NOPROMPT, and at login nobody waits to
    // type a password: polkit answers from its rules alone.
    call.setInteractiveAuthorizationAllowed(false);
    return call;
}

// The broker answers for polkit and systemd; a user never calls systemd's
// StartUnit or StopUnit, which would let a job mode through. The job of one
// filesystem is StartFor and StopFor, with its UUID.
QDBusMessage ServiceRun::brokerCall(const QString& method) const {
    const bool one = !choice_.uuid.isEmpty();
    QDBusMessage call =
        QDBusMessage::createMethodCall(Broker, BrokerPath, BrokerInterface, one ? method + "For" : method);
    call << choice_.job;
    if (one) call << choice_.uuid;
    call.setInteractiveAuthorizationAllowed(false);
    return call;
}

// Why the broker did not start the job, in one line that says what to do.
QString ServiceRun::refusal(const QDBusMessage& reply) const {
    const QString orRoot = "or run it as root to work on the disks directly";
    const QString name = reply.errorName();
    const QString why = reply.errorMessage().isEmpty() ? name : reply.errorMessage();
    if (name == busText(disk_jobs::error::kBusy))
        return QString(
                   "the Tidewick system service is busy with other requests of this user (%1): try again in a "
                   "moment, %2")
            .arg(why, orRoot);
    if (name == busText(disk_jobs::error::kNotAuthorized))
        return QString("refused: %1; start it from the desktop at the machine itself, %2").arg(why, orRoot);
    if (name == busText(disk_jobs::error::kNoAuthority))
        return QString(
                   "the Tidewick system service cannot ask polkit whether this session may start %1 (%2): "
                   "install and start polkitd, %3")
            .arg(choice_.unit, why, orRoot);
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return QString("the Tidewick system service %1 is not installed (%2): install Tidewick's package, %3")
            .arg(Broker, why, orRoot);
    if (name == "org.freedesktop.DBus.Error.AccessDenied")
        return QString(
                   "the system bus refused the call to the Tidewick system service (%1): install Tidewick's "
                   "package, whose bus policy lets any user call it, %2")
            .arg(why, orRoot);
    if (name == "org.freedesktop.systemd1.NoSuchUnit")
        return QString("the system unit %1 is not installed (%2): install Tidewick's package, %3")
            .arg(choice_.unit, why, orRoot);
    if (name.startsWith("org.freedesktop.DBus.Error.Spawn."))
        return QString("the Tidewick system service could not be started (%1); %2").arg(why, orRoot);
    return QString("the Tidewick system service did not start %1 (%2: %3); %4").arg(choice_.unit, name, why, orRoot);
}

void ServiceRun::cannotStart(const QString& line) {
    standinSays(programName_, line);
    finish(disks::ExitCode::NotPermitted);
}

void ServiceRun::start() {
    if (ended_ || stopping_) return;
    const QString orRoot = "or run it as root to work on the disks directly";
    if (!bus_.isConnected()) {
        return cannotStart(QString("no system bus (%1): the Tidewick system service cannot be reached; start the "
                                   "system's D-Bus daemon, %2")
                               .arg(bus_.lastError().message(), orRoot));
    }
    const QDBusReply<bool> registered = bus_.interface()->isServiceRegistered(Systemd);
    if (!registered.isValid()) {
        return cannotStart(QString("the system bus does not answer (%1): the Tidewick system service cannot be "
                                   "reached; %2")
                               .arg(registered.error().message(), orRoot));
    }
    if (!registered.value()) {
        return cannotStart(QString("systemd is not running (%1 is not on the system bus): the Tidewick system "
                                   "service needs it; boot with systemd, %2")
                               .arg(Systemd, orRoot));
    }
    // The slot's parameter types must be known by name before the signal is matched to it.
    qRegisterMetaType<QDBusObjectPath>();
    if (!bus_.connect(Systemd, ManagerPath, ManagerInterface, "JobRemoved", this,
                      SLOT(onJobRemoved(uint, QDBusObjectPath, QString, QString)))) {
        return cannotStart(QString("cannot follow systemd's jobs (%1); %2").arg(bus_.lastError().message(), orRoot));
    }
    watcher_ = new QDBusServiceWatcher(Systemd, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        standinSays(programName_, "systemd left the system bus while " + choice_.unit + " ran");
        readReport(true);
        finish(disks::ExitCode::StepFailed);
    });
    // Without a subscriber systemd may keep its job signals to itself.
    bus_.call(managerCall("Subscribe", {}), QDBus::Block, CallTimeoutMs);

    report_.remember();
    askToStart();
}

void ServiceRun::askToStart() {
    if (ended_) return;
    // Stopped while it waited for a place: nothing was started.
    if (stopping_) return finish(disks::ExitCode::Stopped);
    const QString orRoot = "or run it as root to work on the disks directly";
    const QDBusMessage reply = bus_.call(brokerCall("Start"), QDBus::Block, CallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == busText(disk_jobs::error::kBusy) && ++busyAnswers_ < BusyTries) {
            QTimer::singleShot(BusyPauseMs, this, &ServiceRun::askToStart);
            return;
        }
        return cannotStart(refusal(reply));
    }
    const QList<QVariant> answer = reply.arguments();
    startSystemdJob_ = answer.isEmpty() ? QString() : answer.first().value<QDBusObjectPath>().path();
    if (startSystemdJob_.isEmpty()) {
        return cannotStart(QString("systemd gave no job for %1; %2").arg(choice_.unit, orRoot));
    }
    if (removedEarly_.contains(startSystemdJob_)) startResult_ = removedEarly_.take(startSystemdJob_);
    tail_.start();
    checkDone();
}

void ServiceRun::onJobRemoved(uint, const QDBusObjectPath& systemdJob, const QString&, const QString& result) {
    if (ended_) return;
    const QString path = systemdJob.path();
    if (!startSystemdJob_.isEmpty() && path == startSystemdJob_) {
        startResult_ = result;
    } else if (!stopSystemdJob_.isEmpty() && path == stopSystemdJob_) {
        stopEnded_ = true;
    } else if (removedEarly_.size() < 64) {
        removedEarly_.insert(path, result);
    }
    checkDone();
}

void ServiceRun::stop() {
    if (ended_ || stopping_) return;
    stopping_ = true;
    if (startSystemdJob_.isEmpty()) return finish(disks::ExitCode::Stopped);
    stopLimit_.start(StopLimitMs);
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(brokerCall("Stop"), CallTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        stopReplied(pending->reply());
    });
}

void ServiceRun::stopReplied(const QDBusMessage& reply) {
    if (ended_) return;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        standinSays(
            programName_,
            QString("could not stop %1 (%2); it goes on in the background").arg(choice_.unit, reply.errorMessage()));
        readReport(true);
        return finish(disks::ExitCode::Stopped);
    }
    const QList<QVariant> answer = reply.arguments();
    stopSystemdJob_ = answer.isEmpty() ? QString() : answer.first().value<QDBusObjectPath>().path();
    if (removedEarly_.remove(stopSystemdJob_) > 0) stopEnded_ = true;
    checkDone();
}

// A normal end: the start job is over. A stop: the stop job is over too, so
// the engine has really gone and nothing half-done goes on behind the user.
void ServiceRun::checkDone() {
    if (ended_ || !startResult_) return;
    if (!stopping_) {
        readReport(true);
        const std::optional<int> reported = router_.exitCode();
        return finish(reported ? *reported : outcomeWithoutReport());
    }
    if (stopSystemdJob_.isEmpty() || !stopEnded_) return;
    readReport(true);
    finish(disks::ExitCode::Stopped);
}

void ServiceRun::readReport(bool last) {
    for (const QByteArray& line : last ? report_.finish() : report_.poll()) router_.feed(line);
}

// The engine wrote no outcome (it could not start, or was killed): the unit's
// own end tells it.
int ServiceRun::outcomeWithoutReport() {
    int code = disks::ExitCode::StepFailed;
    QString how = "job " + *startResult_;
    QDBusMessage getUnit = QDBusMessage::createMethodCall(Systemd, ManagerPath, ManagerInterface, "GetUnit");
    getUnit << choice_.unit;
    const QDBusReply<QDBusObjectPath> unitPath = bus_.call(getUnit, QDBus::Block, CallTimeoutMs);
    auto value = [&](const QString& name) -> std::optional<QVariant> {
        if (!unitPath.isValid()) return std::nullopt;
        QDBusMessage get =
            QDBusMessage::createMethodCall(Systemd, unitPath.value().path(), "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.freedesktop.systemd1.Service") << name;
        const QDBusReply<QDBusVariant> reply = bus_.call(get, QDBus::Block, CallTimeoutMs);
        return reply.isValid() ? std::optional<QVariant>(reply.value().variant()) : std::nullopt;
    };
    auto property = [&](const QString& name) -> std::optional<int> {
        const std::optional<QVariant> got = value(name);
        bool ok = false;
        const int number = got ? got->toInt(&ok) : 0;
        return ok ? std::optional<int>(number) : std::nullopt;
    };
    const std::optional<int> mainCode = property("ExecMainCode");
    const std::optional<int> mainStatus = property("ExecMainStatus");
    const std::optional<QVariant> result = value("Result");
    if (result && result->toString() == OomKillResult) {
        // The kernel ended the engine itself at the unit's memory bound: it could say nothing.
        how =
            QString("stopped (%1): the job met its memory bound, and the kernel ended it").arg(disks::kMemoryBoundText);
        code = disks::ExitCode::Stopped;
    } else if (mainCode && mainStatus && *mainCode == ExitedNormally) {
        how = QString("the engine's exit code %1").arg(*mainStatus);
        code = *mainStatus;
    } else if (*startResult_ == "done" && !mainCode) {
        // A oneshot unit's start job is "done" only when its program exited 0.
        code = disks::ExitCode::AllDone;
    }
    using namespace disks::ExitCode;
    if (code != AllDone && code != ProblemFound && code != StepFailed && code != NotPermitted && code != Stopped &&
        code != Usage)
        code = StepFailed;
    standinSays(programName_,
                QString("%1 holds no outcome of this run; taken from the unit's end (%2)").arg(reportPath_, how));
    return code;
}

void ServiceRun::finish(int exitCode) {
    if (ended_) return;
    ended_ = true;
    tail_.stop();
    stopLimit_.stop();
    emit ended(exitCode);
}

}  // namespace standin
