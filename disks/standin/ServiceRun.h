#pragma once

#include "standin/EngineLine.h"
#include "standin/Work.h"
#include "standin/ReportTail.h"
#include "standin/UnitChoice.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QHash>
#include <QTimer>

#include <optional>

class QDBusServiceWatcher;

namespace standin {

// The job done by the system service, for a stand-in run as a normal user:
// Tidewick's broker starts the job's unit (polkit decides, never asking for a
// password), the stand-in follows systemd's job to its end and reads the
// engine's report file.
class ServiceRun : public Work {
    Q_OBJECT
public:
    ServiceRun(const QString& programName, const UnitChoice& choice, const QString& reportFolder, LineRouter& router,
               QObject* parent = nullptr);

    void start() override;
    void stop() override;

private slots:
    void onJobRemoved(uint id, const QDBusObjectPath& systemdJob, const QString& unit, const QString& result);

private:
    QDBusMessage managerCall(const QString& method, const QVariantList& arguments) const;
    QDBusMessage brokerCall(const QString& method) const;
    QString refusal(const QDBusMessage& reply) const;
    void cannotStart(const QString& line);
    void askToStart();
    void stopReplied(const QDBusMessage& reply);
    void checkDone();
    void readReport(bool last);
    int outcomeWithoutReport();
    void finish(int exitCode);

    QString programName_;
    UnitChoice choice_;
    QString reportPath_;
    LineRouter& router_;
    ReportTail report_;
    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QTimer tail_;
    QTimer stopLimit_;
    // Jobs that ended before their path was known to us (a quick job's end can
    // come before the reply that names it).
    QHash<QString, QString> removedEarly_;
    QString startSystemdJob_, stopSystemdJob_;
    std::optional<QString> startResult_;
    bool stopping_ = false;
    int busyAnswers_ = 0;  // how often the broker said Busy to this start
    bool stopEnded_ = false;
    bool ended_ = false;
};

}  // namespace standin
