// A disk's own health as smartctl's JSON gives it (fixtures written to its
// documented format): the verdict, the words of the line and the finding,
// and a count weighed against the last check's.
#include "plan/DiskHealth.h"
#include "state/DiskHealthState.h"
#include "machine/SmartReading.h"
#include "model/Words.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

using namespace disks;

namespace {

constexpr std::time_t kFirstCheck = 1796126400;                 // 2026-12-01 12:00 UTC
// This falls on 2026-12-15, the date the third check is expected to name for the grown count.
constexpr std::time_t kSecondCheck = kFirstCheck + 14 * 86400;  // two weeks on
constexpr std::time_t kThirdCheck = kSecondCheck + 14 * 86400;

// A missing fixture ends the whole run through qFatal, because QVERIFY returns without a value and
// so cannot be used in a function that returns one. TIDEWICK_SOURCE_DIR has to be a string
// literal, as it is joined to the path at compile time.
std::string fixture(const QString& name) {
    QFile file(QStringLiteral(TIDEWICK_SOURCE_DIR "/tests/disks/support/smartctl/") + name);
    if (!file.open(QIODevice::ReadOnly)) qFatal("no fixture %s", qPrintable(name));
    return file.readAll().toStdString();
}

// The fixture's name with the exit status smartctl gave ("open-failed.json,
// exit 2"; 0 when none is named), or how smartctl did not answer.
SmartctlAnswer answerOf(const QString& source) {
    SmartctlAnswer answer;
    const QStringList parts = source.split(", exit ");
    // The two named cases are matched before a file is opened, since neither has a fixture. The
    // time-out also carries JSON that breaks off, so that its row shows the missing answer being
    // reported rather than the broken text.
    if (source == "not installed")
        answer.installed = false;
    else if (source == "timed out")
        answer.answered = false, answer.output = "{\"json_format_version\": [1, 0],";
    else
        answer.output = fixture(parts[0]);
    // "open-failed.json, exit 2" splits into the file name and "2"; a source without an exit part
    // leaves the status at its default.
    if (parts.size() == 2) answer.exitStatus = parts[1].toInt();
    return answer;
}

// The figures are joined in the order the finding holds them, so the rows check that order too.
// "none" means no finding at all; a finding without figures would give an empty text.
QString figuresOf(const std::optional<Finding>& finding) {
    if (!finding) return "none";
    QStringList parts;
    for (const auto& [name, value] : finding->figures)
        parts << QString::fromStdString(name) + "=" + QString::fromStdString(value);
    return parts.join(' ');
}

}  // namespace

// Each health test sends a named source through answerOf, readSmartctlAnswer and judgeHealth. The
// last check's record and the time are passed in as arguments, so a test can play several checks
// weeks apart without waiting or touching the clock.
class TestDiskHealth : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other tests. Without it the expected dates would depend on
    // the machine: noon UTC on 2026-12-01 is already 2026-12-02 in a zone twelve hours ahead.
    void initTestCase() {
        // Dates are told in local time: the expected ones are in UTC. localtime_r reads TZ again only after tzset.
        qputenv("TZ", "UTC");
        ::tzset();
    }

    void oneCheck_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("health");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("figures");
        // Outcomes travel through the table as int, which spares Outcome a Qt metatype
        // declaration. They are not the same as the health word: "not-read" goes with skipped when
        // smartctl is missing and with failed when it was there but gave nothing usable.
        const int done = int(Outcome::Done), problem = int(Outcome::ProblemFound), skipped = int(Outcome::Skipped),
                  failed = int(Outcome::Failed);
        QTest::newRow("ATA healthy") << "ata-healthy.json"
                                     << "ok" << done << "no problem in the disk's own health record"
                                     << "none";
        // Both counts share one finding and one text. With no earlier record the change is "new"
        // and the date is that of this check.
        QTest::newRow("ATA reallocated and pending sectors")
            << "ata-reallocated-pending.json"
            << "problem" << problem << "3120 reallocated sectors, 24 pending; back up now"
            << "model=TW Model 2000 serial=TW2000-0001 reallocated=3120 pending=24 change=new since=2026-12-01";
        QTest::newRow("ATA prefailure attribute at its threshold")
            << "ata-prefailure-at-threshold.json"
            << "problem" << problem << "prefailure attribute Raw_Read_Error_Rate at or below its threshold; back up now"
            << "model=TW Model 2000 serial=TW2000-0001 prefailure=Raw_Read_Error_Rate change=new since=2026-12-01";
        // A failing verdict, a failed self-test and used-up wear add "and replace the disk" to the
        // advice; sector counts, media errors and a prefailure attribute stop at "back up now".
        QTest::newRow("ATA overall verdict failing")
            << "ata-verdict-failing.json"
            << "problem" << problem << "the disk's own overall verdict is failing; back up now and replace the disk"
            << "model=TW Model 2000 serial=TW2000-0001 verdict=failing change=new since=2026-12-01";
        QTest::newRow("ATA last self-test failed")
            << "ata-self-test-failed.json"
            << "problem" << problem << "its last self-test failed; back up now and replace the disk"
            << "model=TW Model 2000 serial=TW2000-0001 self-test=failed change=new since=2026-12-01";
        QTest::newRow("ATA self-test running is no problem")
            << "ata-self-test-running.json"
            << "ok" << done << "no problem in the disk's own health record"
            << "none";
        QTest::newRow("NVMe healthy") << "nvme-healthy.json"
                                      << "ok" << done << "no problem in the disk's own health record"
                                      << "none";
        // The warning value 4 has only bit 2 set, told in words as degraded reliability. The wear
        // of 3% is no problem, so it is kept among the figures but left out of the text.
        QTest::newRow("NVMe critical warning")
            << "nvme-critical-warning.json"
            << "problem" << problem
            << "the disk's own overall verdict is failing, critical warning: reliability degraded; back up now and "
               "replace the disk"
            << "model=TW NVMe 1T serial=TWN-77 verdict=failing critical-warning=4 percentage-used=3 change=new "
               "since=2026-12-01";
        // Exactly 100 is the edge case: the rated wear counts as used up on reaching it, not only
        // beyond it.
        QTest::newRow("NVMe percentage used 100")
            << "nvme-used-up.json"
            << "problem" << problem << "its rated wear is used up (100% used); back up now and replace the disk"
            << "model=TW NVMe 1T serial=TWN-77 percentage-used=100 change=new since=2026-12-01";
        QTest::newRow("NVMe media errors")
            << "nvme-media-errors.json"
            << "problem" << problem << "17 media errors; back up now"
            << "model=TW NVMe 1T serial=TWN-77 media-errors=17 percentage-used=3 change=new since=2026-12-01";
        // smartctl's bit 0 alone: it cannot tell the device's type, as for a loop device.
        QTest::newRow("a disk that gives no health") << "no-health.json, exit 1"
                                                     << "not-reported" << skipped << "health not reported by this disk"
                                                     << "none";
        QTest::newRow("a disk smartctl cannot open")
            << "open-failed.json, exit 2"
            << "not-read" << failed
            << "health not read: smartctl could not open the disk or read its identity (Smartctl open device: "
               "/dev/sda failed: No such device)"
            << "none";
        // Exit status 6 is 4 + 2, so bit 1 is set along with another. It is judged before the
        // JSON: the same fixture without an exit status, in the last row, is reported as
        // unreadable JSON instead.
        QTest::newRow("bit 1 among others, an answer that is not JSON")
            << "malformed.json, exit 6"
            << "not-read" << failed << "health not read: smartctl could not open the disk or read its identity"
            << "none";
        // A tool that is not installed is a skipped step, not a failed one, though the health is
        // just as unknown.
        QTest::newRow("smartctl missing") << "not installed"
                                          << "not-read" << skipped << "health not read: smartmontools is not installed"
                                          << "none";
        QTest::newRow("smartctl timing out")
            << "timed out"
            << "not-read" << failed << "health not read: smartctl gave no answer in time"
            << "none";
        QTest::newRow("malformed JSON") << "malformed.json"
                                        << "not-read" << failed
                                        << "health not read: smartctl's answer is not JSON that could be read"
                                        << "none";
    }

    // No earlier record is given, so each row is judged as a disk's first check and a problem in
    // it has to come out as new.
    void oneCheck() {
        QFETCH(QString, source);
        QFETCH(QString, health);
        QFETCH(int, outcome);
        QFETCH(QString, text);
        QFETCH(QString, figures);
        const SmartReading reading = readSmartctlAnswer(answerOf(source));
        const HealthVerdict verdict = judgeHealth(reading, "/dev/sda", std::nullopt, kFirstCheck);
        QCOMPARE(QString::fromStdString(diskHealthWord(verdict.record.health)), health);
        QCOMPARE(int(verdict.outcome), outcome);
        QCOMPARE(QString::fromStdString(verdict.text), text);
        QCOMPARE(figuresOf(verdict.finding), figures);
        if (verdict.finding) {
            // As the line protocol carries it: a model's blank cannot split a field.
            const auto back = parseFinding(eventFinding(*verdict.finding));
            QVERIFY(back);
            // These three are compared with fixed values because the comparison of the two
            // findings below would also pass if both held the same wrong kind, target or step.
            QCOMPARE(back->kind, FindingKind::Health);
            QCOMPARE(back->target, std::string("/dev/sda"));
            QCOMPARE(back->step, std::string("health"));
            QCOMPARE(*back, *verdict.finding);
        }
    }

    // What the line names: the device first, then its model.
    void lineTargetNamesDeviceThenModel() {
        const SmartReading reading = readSmartctlAnswer(answerOf("ata-reallocated-pending.json"));
        const HealthVerdict verdict = judgeHealth(reading, "/dev/sda", std::nullopt, kFirstCheck);
        // The model comes from the reading, not from the verdict, and the verdict's text ends up
        // in the brackets after the outcome's words.
        QCOMPARE(stepLine(diskTarget("/dev/sda", reading.model), kHealthStep, verdict.outcome, verdict.text),
                 std::string("/dev/sda (TW Model 2000): health problem found (3120 reallocated sectors, 24 pending; "
                             "back up now)"));
    }

    // Three checks, the record kept in the state folder between them: the
    // problem is new, then grown, then unchanged, and its date stays.
    void growthThenUnchangedAcrossChecks() {
        QTemporaryDir dir;
        const std::string stateDir = dir.path().toStdString();
        // One check as a sequence: read the last record, judge against it, then write the new one
        // over it. The folder starts empty, so the first call finds no record. The last record has
        // to be read before the write, or each check would be weighed against itself.
        const auto check = [&](const char* source, std::time_t when) {
            const HealthVerdict verdict = judgeHealth(readSmartctlAnswer(answerOf(source)), "/dev/sda",
                                                      readDiskRecord(stateDir, "sda", "/dev/sda"), when);
            if (const Result<void> kept = writeDiskRecord(stateDir, "sda", verdict.record); !kept)
                qFatal("not kept: %s", kept.message().c_str());
            return verdict;
        };
        const HealthVerdict first = check("ata-reallocated-pending.json", kFirstCheck);
        QCOMPARE(first.record.change, std::string("new"));

        // 3132 - 3120 = 12 more reallocated sectors, while the 24 pending ones stay. One grown
        // count is enough to make the whole finding "grown", and each count is still described by
        // itself.
        const HealthVerdict second = check("ata-reallocated-grown.json", kSecondCheck);
        QCOMPARE(second.outcome, Outcome::ProblemFound);
        QCOMPARE(second.text, std::string("12 more reallocated sectors since 2026-12-01, 3132 in all; still 24 "
                                          "pending sectors, unchanged since 2026-12-01; back up now"));
        QCOMPARE(*second.finding->figure("change"), std::string("grown"));
        QCOMPARE(*second.finding->figure("since"), std::string("2026-12-01"));
        QCOMPARE(*second.finding->figure("reallocated"), std::string("3132"));

        // The same fixture again, so nothing grew. Each count keeps its own date: reallocated last
        // changed at the second check, 2026-12-15, and pending has stood since the first. The
        // finding's "since" is neither of these but the day the problem began, so growth must not
        // move it.
        const HealthVerdict third = check("ata-reallocated-grown.json", kThirdCheck);
        QCOMPARE(third.outcome, Outcome::ProblemFound);
        QCOMPARE(third.text, std::string("still 3132 reallocated sectors, unchanged since 2026-12-15; still 24 "
                                         "pending sectors, unchanged since 2026-12-01; back up now"));
        QCOMPARE(*third.finding->figure("change"), std::string("unchanged"));
        QCOMPARE(*third.finding->figure("since"), std::string("2026-12-01"));
    }

    // Another disk now at the same device path: its counts are its own, never grown from the last one's.
    void anotherDiskIsNotWeighedAgainstTheLast() {
        const HealthVerdict first = judgeHealth(readSmartctlAnswer(answerOf("ata-reallocated-pending.json")),
                                                "/dev/sda", std::nullopt, kFirstCheck);
        DiskRecord other = first.record;
        // Only the serial tells the two disks apart here; device path and model are left the same
        // on purpose.
        other.serial = "TW2000-0002";
        // A low count makes a mix-up visible: weighed against 10, the new 3132 would be told as
        // 3122 more sectors instead of as a new problem.
        other.counts["reallocated"] = 10;
        const HealthVerdict second =
            judgeHealth(readSmartctlAnswer(answerOf("ata-reallocated-grown.json")), "/dev/sda", other, kSecondCheck);
        QCOMPARE(second.record.change, std::string("new"));
        QCOMPARE(second.text, std::string("3132 reallocated sectors, 24 pending; back up now"));
    }

    // A problem is not forgotten because smartctl could not be asked this time.
    void notReadKeepsWhatWasKnown_data() {
        // Three ways to get no usable answer, all ending as failed. A missing smartctl is not
        // among them, since that outcome is skipped.
        QTest::addColumn<QString>("source");
        QTest::newRow("timed out") << "timed out";
        QTest::newRow("the device could not be opened") << "open-failed.json, exit 2";
        QTest::newRow("malformed JSON") << "malformed.json";
    }

    void notReadKeepsWhatWasKnown() {
        QFETCH(QString, source);
        const HealthVerdict first = judgeHealth(readSmartctlAnswer(answerOf("ata-reallocated-pending.json")),
                                                "/dev/sda", std::nullopt, kFirstCheck);
        const HealthVerdict second =
            judgeHealth(readSmartctlAnswer(answerOf(source)), "/dev/sda", first.record, kSecondCheck);
        QCOMPARE(second.outcome, Outcome::Failed);
        // The outcome speaks of this attempt and the record of what is known about the disk, so a
        // failed step can go with a record that still says Problem.
        QCOMPARE(second.record.health, DiskHealth::Problem);
        QCOMPARE(second.record.counts.at("reallocated"), std::uint64_t(3120));
        QCOMPARE(second.record.summary, first.record.summary);
        // The time stays at the first check: "checked" is when health was last read, not when it
        // was last tried.
        QCOMPARE(second.record.checked, kFirstCheck);
    }

    void recordReadBackAsWritten() {
        DiskRecord record;
        record.device = "/dev/nvme0n1";
        // A backslash, a line break and an equals sign are characters that could break a text
        // record if they were written unescaped.
        record.model = "Odd \\ model\nwith = signs";
        record.serial = "S 1";
        record.health = DiskHealth::Problem;
        record.summary = "17 media errors; back up now";
        record.counts = {{"media-errors", 17}};
        // The dates use the same keys as the counts, which is how a count finds the day it last
        // changed.
        record.countSince = {{"media-errors", kFirstCheck}};
        record.signs = {"prefailure:Raw_Read_Error_Rate"};
        record.problemSince = kFirstCheck;
        record.change = "new";
        record.checked = kSecondCheck;
        record.selfTestAsked = kFirstCheck;
        record.selfTest = "passed";
        const auto back = parseDiskRecord(formatDiskRecord(record));
        QVERIFY(back);
        // The whole record is compared at once. A field added later needs a value other than its
        // default above, or its loss in the file would go unnoticed.
        QCOMPARE(*back, record);
    }

    // The file is named by the kernel's name of the disk, whatever its device
    // path says; a name no kernel gives names no file.
    void recordNamedByKernelName_data() {
        // An empty file column means the name is refused: no path, no write and nothing left in
        // the folder.
        QTest::addColumn<QString>("kernelName");
        QTest::addColumn<QString>("file");
        QTest::newRow("a disk") << "nvme0n1"
                                << "disk-nvme0n1.health";
        QTest::newRow("a name sysfs gives with '!' for '/'") << "cciss!c0d0"
                                                             << "disk-cciss!c0d0.health";
        QTest::newRow("a mapped device by its dm name's node") << "dm-3"
                                                               << "disk-dm-3.health";
        // Joined into a path, this name could lead out of the state folder, so a slash rules a
        // name out.
        QTest::newRow("a path") << "../etc/x"
                                << "";
        QTest::newRow("a hidden name") << ".x"
                                       << "";
        QTest::newRow("a blank") << "my disk"
                                 << "";
        QTest::newRow("none") << ""
                              << "";
    }

    void recordNamedByKernelName() {
        QFETCH(QString, kernelName);
        QFETCH(QString, file);
        QTemporaryDir dir;
        const std::string stateDir = dir.path().toStdString();
        QCOMPARE(QString::fromStdString(diskHealthPath(stateDir, kernelName.toStdString())),
                 file.isEmpty() ? QString() : dir.path() + "/" + file);
        DiskRecord record;
        // The path holds slashes and "..", yet it is stored only as content. The file name comes
        // from the kernel name alone, so the expected file stays the same.
        record.device = "/dev/mapper/../../etc/vault";  // as a device mapper's name may make it
        record.health = DiskHealth::Ok;
        record.checked = kFirstCheck;
        QCOMPARE(writeDiskRecord(stateDir, kernelName.toStdString(), record).ok(), !file.isEmpty());
        // Listing the folder shows more than the returned result does: a refused name left no
        // visible file, and an accepted one left exactly the expected file with no second one
        // beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), file.isEmpty() ? QStringList() : QStringList{file});
        // A refused name has no record to read back, so its row ends here.
        if (file.isEmpty()) return;
        const auto back = readDiskRecord(stateDir, kernelName.toStdString(), record.device);
        QVERIFY(back);
        QCOMPARE(*back, record);
        // A record that names another device is not this one's.
        QVERIFY(!readDiskRecord(stateDir, kernelName.toStdString(), "/dev/sdz"));
    }
};

// The guiless main needs no display. The moc include after it is required because a class with
// Q_OBJECT is defined in this source file itself.
QTEST_GUILESS_MAIN(TestDiskHealth)
#include "test_disk_health.moc"
