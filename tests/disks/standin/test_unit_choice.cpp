// The unit each stand-in run asks for: it is one the build made, the broker
// accepts its job and names the same unit, and the unit's engine writes the
// report the stand-in reads; with one --only UUID=... it is the job's template
// with that UUID as its instance. Every unit the build made is asked for by
// some run.
#include "broker/BrokerJobs.h"
#include "plan/Switches.h"
#include "standin/UnitChoice.h"

#include "DiskJobs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace standin;

namespace {

const QString UnitDir = TIDEWICK_UNIT_DIR;

QString settingOf(const QString& unit, const QByteArray& key) {
    QFile file(UnitDir + '/' + unit);
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key + '=')) return QString::fromUtf8(line.mid(key.size() + 1));
    return {};
}
QString execStartOf(const QString& unit) { return settingOf(unit, "ExecStart"); }

QString text(std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); }

}  // namespace

class TestUnitChoice : public QObject {
    Q_OBJECT
private slots:
    void eachRunsUnit_data();
    void eachRunsUnit();
    void everyBuiltUnitIsAskedFor();
    void runnerLinesAskForTheirOwnJob_data();
    void runnerLinesAskForTheirOwnJob();
};

void TestUnitChoice::eachRunsUnit_data() {
    QTest::addColumn<int>("tool");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("uuid");  // one --only; empty: every filesystem
    const auto row = [](const char* name, disks::Tool tool, disks::OptimiseMode mode, const char* job) {
        QTest::newRow(name) << static_cast<int>(tool) << static_cast<int>(mode) << QString(job) << QString();
        QTest::addRow("%s, one filesystem", name) << static_cast<int>(tool) << static_cast<int>(mode) << QString(job)
                                                  << QString("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        QTest::addRow("%s, one vfat", name)
            << static_cast<int>(tool) << static_cast<int>(mode) << QString(job) << QString("ABCD-1234");
    };
    // The check has no mode: whatever the request holds, it is the one check.
    row("check", disks::Tool::Check, disks::OptimiseMode::Full, "check");
    row("check, files mode left over", disks::Tool::Check, disks::OptimiseMode::FilesOnly, "check");
    row("check, free-space mode left over", disks::Tool::Check, disks::OptimiseMode::FreeSpaceOnly, "check");
    row("defrag /U", disks::Tool::Optimise, disks::OptimiseMode::FilesOnly, "defrag-files");
    row("defrag", disks::Tool::Optimise, disks::OptimiseMode::Full, "defrag-full");
    row("defrag /Q", disks::Tool::Optimise, disks::OptimiseMode::FreeSpaceOnly, "defrag-freespace");
}

void TestUnitChoice::eachRunsUnit() {
    QFETCH(int, tool);
    QFETCH(int, mode);
    QFETCH(QString, job);
    QFETCH(QString, uuid);
    disks::Request request;
    request.tool = static_cast<disks::Tool>(tool);
    request.mode = static_cast<disks::OptimiseMode>(mode);
    if (!uuid.isEmpty()) request.only = {uuid.toStdString()};
    const UnitChoice choice = unitFor(request);
    QCOMPARE(choice.job, job);
    QCOMPARE(choice.uuid, uuid);
    QVERIFY(broker::jobNames().contains(choice.job));
    const QString report = QString(ReportFolder) + '/' + choice.reportFile;
    if (uuid.isEmpty()) {
        QCOMPARE(choice.unit, "tidewick-" + job + ".service");
        QVERIFY2(QFile::exists(UnitDir + '/' + choice.unit), qPrintable(UnitDir + '/' + choice.unit));
        QCOMPARE(broker::unitForJob(choice.job), std::optional<QString>(choice.unit));
        // The report the stand-in follows is the one that unit's engine writes.
        QVERIFY2(execStartOf(choice.unit).contains(" --report " + report + ' '), qPrintable(execStartOf(choice.unit)));
        return;
    }
    const QString templateUnit = "tidewick-" + job + "@.service";
    QCOMPARE(choice.unit, "tidewick-" + job + '@' + uuid + ".service");
    QVERIFY2(QFile::exists(UnitDir + '/' + templateUnit), qPrintable(UnitDir + '/' + templateUnit));
    // The broker's StartFor names the same instance.
    QCOMPARE(broker::unitForJob(choice.job, uuid), std::optional<QString>(choice.unit));
    // The instance's engine writes this report and is narrowed to this filesystem.
    const QString execStart = execStartOf(templateUnit).replace("%i", uuid);
    QVERIFY2(execStart.contains(" --report " + report + ' '), qPrintable(execStart));
    QVERIFY2(execStart.endsWith(" --only UUID=" + uuid), qPrintable(execStart));
}

void TestUnitChoice::everyBuiltUnitIsAskedFor() {
    QSet<QString> asked;
    for (disks::Tool tool : {disks::Tool::Check, disks::Tool::Optimise})
        for (disks::OptimiseMode mode :
             {disks::OptimiseMode::FilesOnly, disks::OptimiseMode::Full, disks::OptimiseMode::FreeSpaceOnly}) {
            disks::Request request;
            request.tool = tool;
            request.mode = mode;
            asked.insert(unitFor(request).unit);
            request.only = {"ABCD-1234"};
            asked.insert(unitFor(request).unit.replace("@ABCD-1234.", "@."));
        }
    const QStringList built = QDir(UnitDir).entryList({"*.service"}, QDir::Files, QDir::Name);
    QCOMPARE(built.size(), 8);
    QCOMPARE(QSet<QString>(built.begin(), built.end()), asked);
    QStringList jobs = broker::jobNames();
    jobs.sort();
    QCOMPARE(jobs, (QStringList{"check", "defrag-files", "defrag-freespace", "defrag-full"}));
}

// The runner's lines, kept beside the jobs in one list: each, read by the
// stand-in its program names as that stand-in reads its switches, asks for
// the job of its own row; and that job's unit ends as a success on the
// engine's exit codes for a problem found and a stop, as the runner and the
// stand-ins know them.
void TestUnitChoice::runnerLinesAskForTheirOwnJob_data() {
    QTest::addColumn<QString>("job");
    QTest::addColumn<bool>("other");
    for (const disk_jobs::DiskJob& job : disk_jobs::kDiskJobs) {
        QTest::newRow(std::string(job.job).c_str()) << text(job.job) << false;
        if (!job.otherRunnerSwitches.empty())
            QTest::addRow("%s, the runner's other line", std::string(job.job).c_str()) << text(job.job) << true;
    }
}

void TestUnitChoice::runnerLinesAskForTheirOwnJob() {
    QFETCH(QString, job);
    QFETCH(bool, other);
    const disk_jobs::DiskJob& known = *disk_jobs::findJob(job.toStdString());
    const QString line = QString::fromStdString(disk_jobs::runnerLine(known, other));
    QVERIFY2(line.startsWith("C:\\WINDOWS\\"), qPrintable(line));
    QStringList words = line.split(' ', Qt::SkipEmptyParts);
    const QString program = words.takeFirst().mid(11).toLower();
    QVERIFY2(program == "scandskw.exe" || program == "defrag.exe", qPrintable(line));
    std::vector<std::string> switches;
    for (const QString& word : words) switches.push_back(word.toStdString());
    std::string error;
    const auto request = disks::parseSwitches(
        program == "scandskw.exe" ? disks::ToolName::ScanDisk : disks::ToolName::Defrag, switches, error);
    QVERIFY2(request, error.c_str());
    QCOMPARE(unitFor(*request).job, job);
    using namespace disk_jobs::exit_code;
    for (const QString& unit : {text(known.unit), text(known.templateUnit)})
        QVERIFY2(settingOf(unit, "SuccessExitStatus").startsWith(QString("%1 %2").arg(kProblemFound).arg(kStopped)),
                 qPrintable(unit));
}

QTEST_GUILESS_MAIN(TestUnitChoice)
#include "test_unit_choice.moc"
