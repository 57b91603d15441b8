// The four system units and their four templates for one filesystem as they
// are installed: each runs the engine with its fixed command line at the
// lowest priority behind the hardening, nothing enables them, and systemd's
// own checker finds nothing wrong with them. The checks of each unit go over
// the units the build made, so that a job added to the list in disks/service
// gets them too.
#include "DiskJobs.h"

#include <QDir>
#include <QFile>
#include <QMultiMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString UnitDir = TIDEWICK_UNIT_DIR;
const QString Engine = "/usr/lib/tidewick/tidewick-disks";

// section -> key=value lines, in order; comments and blank lines left out.
QMultiMap<QString, QString> readUnit(const QString& path) {
    QMultiMap<QString, QString> unit;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return unit;
    QString section;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) continue;
        if (line.startsWith('[')) {
            section = line;
            unit.insert(section, QString());  // so an empty section still shows
        } else {
            unit.insert(section, line);
        }
    }
    return unit;
}

struct Result {
    int exitCode;
    QString output;
};

Result run(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(60000)) return {-1, "did not end: " + process.errorString()};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

QStringList builtUnits() { return QDir(UnitDir).entryList({"*.service"}, QDir::Files, QDir::Name); }

}  // namespace

class TestSystemUnits : public QObject {
    Q_OBJECT
private slots:
    void fixedCommandLine_data() { addUnits(); }
    void fixedCommandLine();
    void everyBuiltUnitIsAListedJob();
    void priorityAndHardening_data() { addBuiltUnits(); }
    void priorityAndHardening();
    void outcomesEndTheUnitCleanly_data() { addBuiltUnits(); }
    void outcomesEndTheUnitCleanly();
    void filterAddsOnlyWhatToolsNeed_data() { addBuiltUnits(); }
    void filterAddsOnlyWhatToolsNeed();
    void systemdFindsNothingWrong_data() { addBuiltUnits(); }
    void systemdFindsNothingWrong();

private:
    static void addUnits();
    static void addBuiltUnits();
};

void TestSystemUnits::addBuiltUnits() {
    QTest::addColumn<QString>("unit");
    for (const QString& unit : builtUnits()) QTest::newRow(qPrintable(unit)) << unit;
}

// The units the build made are the jobs' list, each with its command line
// above: a unit without its row there, or a job without its unit, fails here.
void TestSystemUnits::everyBuiltUnitIsAListedJob() {
    const QStringList built = builtUnits();
    QCOMPARE(built, (QStringList{"tidewick-check.service", "tidewick-check@.service", "tidewick-defrag-files.service",
                                 "tidewick-defrag-files@.service", "tidewick-defrag-freespace.service",
                                 "tidewick-defrag-freespace@.service", "tidewick-defrag-full.service",
                                 "tidewick-defrag-full@.service"}));
    auto text = [](std::string_view view) {
        return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
    };
    QStringList listed;
    for (const disk_jobs::DiskJob& job : disk_jobs::kDiskJobs) {
        const QString name = text(job.job);
        QCOMPARE(text(job.unit), "tidewick-" + name + ".service");
        QCOMPARE(text(job.reportFile), name + ".log");
        QCOMPARE(text(job.templateUnit), "tidewick-" + name + "@.service");
        QCOMPARE(QString::fromStdString(disk_jobs::instanceUnit(job, "ABCD-1234")),
                 "tidewick-" + name + "@ABCD-1234.service");
        QCOMPARE(QString::fromStdString(disk_jobs::instanceReportFile(job, "ABCD-1234")), name + "@ABCD-1234.log");
        listed << text(job.unit) << text(job.templateUnit);
    }
    listed.sort();
    QCOMPARE(listed, built);
}

void TestSystemUnits::addUnits() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("execStart");
    const QString engine = Engine + " --service --progress --report /run/tidewick/";
    QTest::newRow("check") << "tidewick-check.service" << engine + "check.log scandskw /A /N";
    QTest::newRow("files") << "tidewick-defrag-files.service"
                           << engine + "defrag-files.log defrag /ALL /U /DETAILED /NOPROMPT";
    QTest::newRow("full") << "tidewick-defrag-full.service"
                          << engine + "defrag-full.log defrag /ALL /DETAILED /NOPROMPT";
    QTest::newRow("freespace") << "tidewick-defrag-freespace.service"
                               << engine + "defrag-freespace.log defrag /ALL /Q /DETAILED /NOPROMPT";
    // One filesystem: the instance is its UUID, the engine's --only checks its form.
    QTest::newRow("check of one") << "tidewick-check@.service" << engine + "check@%i.log scandskw /A /N --only UUID=%i";
    QTest::newRow("files of one") << "tidewick-defrag-files@.service"
                                  << engine + "defrag-files@%i.log defrag /ALL /U /DETAILED /NOPROMPT --only UUID=%i";
    QTest::newRow("full of one") << "tidewick-defrag-full@.service"
                                 << engine + "defrag-full@%i.log defrag /ALL /DETAILED /NOPROMPT --only UUID=%i";
    QTest::newRow("freespace of one")
        << "tidewick-defrag-freespace@.service"
        << engine + "defrag-freespace@%i.log defrag /ALL /Q /DETAILED /NOPROMPT --only UUID=%i";
}

void TestSystemUnits::fixedCommandLine() {
    QFETCH(QString, unit);
    QFETCH(QString, execStart);
    const auto lines = readUnit(UnitDir + '/' + unit);
    QVERIFY2(!lines.isEmpty(), qPrintable(UnitDir + '/' + unit));
    QStringList starts;
    for (const QString& line : lines.values("[Service]"))
        if (line.startsWith("ExecStart")) starts << line;
    QCOMPARE(starts, QStringList{"ExecStart=" + execStart});
    // Only what a user's start may reach: no environment file, no other command.
    for (const QString& line : lines.values("[Service]"))
        for (const char* key : {"EnvironmentFile", "ExecStartPre", "ExecStartPost", "ExecStop", "ExecReload"})
            QVERIFY2(!line.startsWith(QString(key) + '='), qPrintable(line));
    // Nothing starts it by itself.
    QCOMPARE(QStringList(lines.uniqueKeys()), (QStringList{"[Service]", "[Unit]"}));
}

void TestSystemUnits::priorityAndHardening() {
    QFETCH(QString, unit);
    const QStringList service = readUnit(UnitDir + '/' + unit).values("[Service]");
    for (const char* line : {"Type=oneshot",
                             "Nice=19",
                             "CPUSchedulingPolicy=idle",
                             "IOSchedulingClass=idle",
                             "MemoryHigh=1G",
                             "MemoryMax=2G",
                             "OOMPolicy=stop",
                             "NoNewPrivileges=yes",
                             "PrivateNetwork=yes",
                             "PrivateTmp=yes",
                             "StateDirectory=tidewick",
                             "RuntimeDirectory=tidewick",
                             "RuntimeDirectoryPreserve=yes",
                             "RuntimeDirectoryMode=0755",
                             "RestrictAddressFamilies=AF_UNIX",
                             "SystemCallArchitectures=native",
                             "LockPersonality=yes",
                             "MemoryDenyWriteExecute=yes",
                             "RestrictRealtime=yes",
                             "ProtectClock=yes",
                             "ProtectHostname=yes",
                             "ProtectKernelTunables=yes",
                             "DevicePolicy=closed",
                             "KillMode=mixed"})
        QVERIFY2(service.contains(line), line);
    // The bounding set holds only what the filesystem tools need.
    QStringList bounding;
    for (const QString& line : service)
        if (line.startsWith("CapabilityBoundingSet=")) bounding << line.mid(22).split(' ', Qt::SkipEmptyParts);
    bounding.sort();
    QCOMPARE(bounding, (QStringList{"CAP_CHOWN", "CAP_DAC_OVERRIDE", "CAP_DAC_READ_SEARCH", "CAP_FOWNER", "CAP_FSETID",
                                    "CAP_SYS_ADMIN", "CAP_SYS_RAWIO"}));
}

// A found problem and a stop are outcomes: the unit ends inactive, never
// "failed", and a job that hangs is ended by its start timeout.
void TestSystemUnits::outcomesEndTheUnitCleanly() {
    QFETCH(QString, unit);
    const QStringList service = readUnit(UnitDir + '/' + unit).values("[Service]");
    // An instance for one filesystem may name one the plan does not maintain:
    // that user's answer (64), not a fault of the unit either.
    const QString outcomes = unit.endsWith("@.service") ? "1 4 64" : "1 4";
    QCOMPARE(service.filter(QRegularExpression("^SuccessExitStatus=")), QStringList{"SuccessExitStatus=" + outcomes});
    const QStringList timeout = service.filter(QRegularExpression("^TimeoutStartSec="));
    QCOMPARE(timeout.size(), 1);
    const QRegularExpressionMatch hours = QRegularExpression("^TimeoutStartSec=(\\d+)h$").match(timeout.first());
    QVERIFY2(hours.hasMatch(), qPrintable(timeout.first()));
    QVERIFY2(hours.captured(1).toInt() >= 2 && hours.captured(1).toInt() <= 12, qPrintable(timeout.first()));
}

// The filter is systemd's service group and, beyond it, only the calls a tool
// was seen to need, each with its reason on the line above.
void TestSystemUnits::filterAddsOnlyWhatToolsNeed() {
    QFETCH(QString, unit);
    QFile file(UnitDir + '/' + unit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    QStringList filters;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("SystemCallFilter=")) continue;
        filters << lines[i];
        if (lines[i] != "SystemCallFilter=@system-service")
            QVERIFY2(i > 0 && lines[i - 1].startsWith("# "), qPrintable(lines[i] + " has no reason above it"));
    }
    // Beyond the service group only the opening of the files a scan lists by their handles.
    QCOMPARE(filters, (QStringList{"SystemCallFilter=@system-service", "SystemCallFilter=open_by_handle_at"}));
    QVERIFY(lines.contains("SystemCallErrorNumber=EPERM"));
}

void TestSystemUnits::systemdFindsNothingWrong() {
    QFETCH(QString, unit);
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty()) QSKIP("systemd-analyze is not installed, so the units cannot be verified here");
    QTemporaryDir dir;
    // A unit the checker must accept: when it does not, it cannot run here at all.
    const QString known = dir.filePath("tidewick-known-good.service");
    QFile probe(known);
    QVERIFY(probe.open(QIODevice::WriteOnly));
    probe.write("[Unit]\nDescription=known good\n[Service]\nType=oneshot\nExecStart=/bin/true\n");
    probe.close();
    const Result baseline = run(analyze, {"verify", "--man=no", "--generators=no", known});
    if (baseline.exitCode != 0 || !baseline.output.isEmpty())
        QSKIP(qPrintable("systemd-analyze verify cannot run here: " + baseline.output.trimmed()));

    // The copy's ExecStart names a file that exists here; the rest is the unit as installed.
    QFile installed(UnitDir + '/' + unit);
    QVERIFY(installed.open(QIODevice::ReadOnly));
    QByteArray text = installed.readAll();
    QVERIFY(text.contains(Engine.toUtf8() + ' '));
    text.replace(Engine.toUtf8() + ' ', "/bin/true ");
    // A template is verified as one of its instances, a vfat serial as the
    // instance, the shortest form a UUID may have.
    const QString name = QString(unit).replace("@.service", "@ABCD-1234.service");
    QFile copy(dir.filePath(name));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(text);
    copy.close();
    const Result verify = run(analyze, {"verify", "--man=no", "--generators=no", copy.fileName()});
    QVERIFY2(verify.exitCode == 0 && verify.output.isEmpty(), qPrintable(verify.output));
}

QTEST_GUILESS_MAIN(TestSystemUnits)
#include "test_system_units.moc"
