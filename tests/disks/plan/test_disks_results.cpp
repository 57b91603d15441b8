// The kept results of the steps: kept whole in the state file, read back as
// written, never holding a file name below a mount point, and told as the
// last check and the last optimisation of a filesystem.
#include "state/Results.h"
#include "state/State.h"
#include "plan/StatusReport.h"
#include "model/StepTraits.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <sys/stat.h>

using namespace disks;

namespace {

// A write that failed says why in the test's output.
bool written(const Result<void>& write) {
    // QVERIFY prints just the expression that was false, so the message has to go out here, before
    // the result is reduced to a bool. The "%s" keeps a percent sign in the message from being
    // taken as a format.
    if (!write) qWarning("%s", write.message().c_str());
    return write.ok();
}

// The figures, notRun and notRunWhy keep their defaults, and a test that needs them sets them
// afterwards. run is shared by the steps of one run, while when is the step's own time, so the two
// usually differ.
StepRecord record(std::time_t run, std::time_t when, Outcome outcome, const std::string& text) {
    StepRecord kept;
    kept.run = run;
    kept.when = when;
    kept.outcome = outcome;
    kept.text = text;
    return kept;
}

// The state of a row of `verdicts`: "<step>=<outcome>@<when>" for a record of
// the run at 100, "<step>=not-run:<waiting|not-checked>" for one it did not
// run, and the flags "problem", "damage", "xfs-no-online-check"; "," between.
FilesystemState verdictState(const QString& description) {
    FilesystemState state;
    for (const QString& part : description.split(',', Qt::SkipEmptyParts)) {
        // Disks share the description string with the steps. They have to be taken out before the
        // last branch, which would otherwise keep a step result named "disk".
        if (part.startsWith("disk=")) {
            continue;  // disksOf's
        } else if (part == "problem") {
            state.problemFound = true;
        } else if (part == "damage") {
            // Three blocks in one file: the rows below expect this as "1 damaged file (3 blocks
            // that cannot be corrected)".
            state.damage = Damage{3, 1, 1766102400, DamageChange::Unchanged};  // 2025-12-19
        } else if (part == "xfs-no-online-check") {
            state.knownXfsOnlineScrub = false;
        } else {
            // Whatever is no flag is a step. The part before "=" is used unchanged as the key in
            // results, spaces included, so a row has to spell it as the step's name, such as
            // "device stats".
            const QStringList field = part.split('=');
            StepRecord& kept = state.results[field[0].toStdString()];
            // One run for all of them, so that lastCheck puts the steps of a row together as one
            // check.
            kept.run = 100;
            const QString value = field.value(1);
            if (value.startsWith("not-run:")) {
                kept.outcome = Outcome::Skipped;
                // Eight characters, "not-run:", are cut off. The result is dereferenced directly,
                // so a row may only use words parseNotRun knows; the same holds for parseOutcome
                // below and for diskHealthOf. when and text stay unset here: such a step has no
                // earlier finding to tell.
                kept.notRun = *parseNotRun(value.mid(8).toStdString());
                kept.notRunWhy = "why " + field[0].toStdString();
            } else {
                const QStringList outcome = value.split('@');
                kept.outcome = *parseOutcome(outcome[0].toStdString());
                // Without an "@" the time is 101, just after the run's start: "scrub=done" gives
                // 101, "scrub=done@250" gives 250.
                kept.when = outcome.value(1, "101").toLongLong();
                kept.text = "what " + field[0].toStdString() + " found";
            }
        }
    }
    return state;
}

// The disks under it, as the last check kept them: "disk=problem" is /dev/sdb with that health.
std::vector<DiskRecord> disksOf(const QString& description) {
    std::vector<DiskRecord> disks;
    for (const QString& part : description.split(',', Qt::SkipEmptyParts)) {
        // Each "disk=" part adds a record, so "disk=ok,disk=problem" gives two, both named
        // /dev/sdb and differing in health and summary.
        if (!part.startsWith("disk=")) continue;
        DiskRecord disk;
        disk.device = "/dev/sdb";
        disk.health = *diskHealthOf(part.mid(5).toStdString());
        disk.checked = 101;
        disk.summary = disk.health == DiskHealth::Problem ? "3120 reallocated sectors; back up now" : "";
        disks.push_back(disk);
    }
    return disks;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// test of the same name, which then runs once per row, so the two names must be changed together.
class TestDisksResults : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once, before the first test. The zone matters because 1766102400 is
    // exactly midnight UTC: it reads 2025-12-19 here, but would read 2025-12-18 in a zone west of
    // Greenwich.
    void initTestCase() {
        // Dates are told in local time: the expected ones are in UTC, whatever the machine's zone.
        qputenv("TZ", "UTC");
        ::tzset();
    }

    // Writes a state to a real file and reads it back, then looks at the file's mode and at the
    // exact text. The round trip alone would still pass if the writer and the reader changed the
    // format together.
    void keptWithTheStateAndReadBack() {
        QTemporaryDir dir;
        const std::string stateDir = dir.path().toStdString();
        FilesystemState state;
        state.lastTrim = 1800000000;
        state.results["trim"] = record(1800000000, 1800000005, Outcome::Done, "491.5 MiB trimmed");
        state.results["trim"].figures.bytesTrimmed = 515391488;
        // This text holds what could upset a format of one "key = value" per line: a line break, a
        // backslash and a second " = ".
        state.results["error record"] =
            record(1700000000, 1700000001, Outcome::ProblemFound, "2 errors recorded; a\nb \\ c = d");
        state.results["error record"].figures.errorsFound = 2;
        state.results["defragment"] = record(1800000000, 1800000009, Outcome::Stopped, "17 of 60 files done");
        state.results["defragment"].figures.fragmentationBefore = 73;
        state.results["defragment"].figures.fragmentationAfter = 2;
        // A zero that was measured has to come back as zero, not as a figure that was never set.
        state.results["defragment"].figures.filesMoved = 0;
        // With knownReflink true and knownQuotas left unset, the three answers a known flag can
        // have are all covered: no, yes and not known.
        state.knownSnapshots = false;
        state.knownReflink = true;
        QVERIFY(written(writeState(stateDir, "1234-abcd", state)));

        const FilesystemState read = readState(stateDir, "1234-abcd").state;
        // The size rules out extra records, and the loop below rules out missing ones. count is
        // checked before at, which would throw on a missing name.
        QCOMPARE(read.results.size(), std::size_t(3));
        for (const auto& [name, kept] : state.results) {
            QVERIFY2(read.results.count(name), name.c_str());
            const StepRecord& back = read.results.at(name);
            QCOMPARE(back.run, kept.run);
            QCOMPARE(back.when, kept.when);
            QCOMPARE(back.outcome, kept.outcome);
            QCOMPARE(back.text, kept.text);
            // Goes through the pointers to members that figureFields lists, so a figure added to
            // that list is compared here without a change to this test.
            for (const FigureField& figure : figureFields())
                QCOMPARE(back.figures.*figure.field, kept.figures.*figure.field);
        }
        QCOMPARE(read.knownSnapshots, std::optional<bool>(false));
        QCOMPARE(read.knownReflink, std::optional<bool>(true));
        QVERIFY(!read.knownQuotas);
        QCOMPARE(read.lastTrim, state.lastTrim);

        // Any user may read it; one line per field, whatever a text holds.
        struct stat info {};
        QCOMPARE(::stat(stateFilePath(stateDir, "1234-abcd").c_str(), &info), 0);
        // The mask drops the file type bits that st_mode also carries and leaves the permissions.
        QCOMPARE(info.st_mode & 0777, 0644u);
        const std::string text = formatState(state);
        // The step name's space becomes a hyphen in the key. In the value, the line break is
        // written as octal 012 and the backslash as octal 134, while the second " = " stays as it
        // is.
        QVERIFY(text.find("result.error-record.text = 2 errors recorded; a\\012b \\134 c = d\n") != std::string::npos);
        QVERIFY(text.find("result.trim.figures = bytes_trimmed=515391488\n") != std::string::npos);
    }

    // Every kind of step is kept under a key its name comes back from, with
    // every field, and told where its kind belongs: with the last check when
    // its traits say it is a check's, else with the last optimisation.
    void everyStepKeptUnderItsOwnName_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("notRun");
        // The kinds are made by casting the index, so their values must run from 0 to
        // kStepKindCount - 1 without a gap. A new kind then gets its two rows by itself.
        for (std::size_t index = 0; index < kStepKindCount; ++index) {
            const std::string name = stepName(StepKind(index));
            QTest::addRow("%s (%zu)", name.c_str(), index) << int(index) << false;
            QTest::addRow("%s (%zu), not run", name.c_str(), index) << int(index) << true;
        }
    }

    void everyStepKeptUnderItsOwnName() {
        QFETCH(int, kind);
        QFETCH(bool, notRun);
        const StepTraits& traits = traitsOf(StepKind(kind));
        const std::string name = stepName(traits.kind);
        QTemporaryDir dir;
        FilesystemState state;
        // A reference into the map: what is set through it below is part of the state that gets
        // written.
        StepRecord& kept = state.results[name];
        // For a step that did not run, when lies before run: the finding dates from 1700000000,
        // and the run that passed the step over is the one at 1800000000. Both times must survive
        // the file.
        kept = record(1800000000, notRun ? 1700000000 : 1800000003, Outcome::ProblemFound, "what it found; a = b");
        kept.figures.errorsFound = 4;
        if (notRun) {
            kept.notRun = NotRun::Waiting;
            // The line break makes this field go through the escaping too, as the text does in the
            // test above.
            kept.notRunWhy = "on battery power: it waits\nfor mains";
        }
        QVERIFY(written(writeState(dir.path().toStdString(), "5678-ef", state)));
        const FilesystemState read = readState(dir.path().toStdString(), "5678-ef").state;
        QCOMPARE(read.results.size(), std::size_t(1));
        QVERIFY2(read.results.count(name), formatState(read).c_str());
        const StepRecord& back = read.results.at(name);
        QCOMPARE(back.run, kept.run);
        QCOMPARE(back.when, kept.when);
        QCOMPARE(back.outcome, kept.outcome);
        QCOMPARE(back.text, kept.text);
        QCOMPARE(back.figures.errorsFound, kept.figures.errorsFound);
        QCOMPARE(int(back.notRun), int(kept.notRun));
        QCOMPARE(back.notRunWhy, kept.notRunWhy);
        // Written again from what was read, the file is the same: no second group of keys.
        QCOMPARE(formatState(read), formatState(state));
        // The state holds one record, so exactly one of the two summaries may exist. That also
        // holds in the rows where the step did not run: it still counts for its run.
        QCOMPARE(lastCheck(read).has_value(), traits.check);
        QCOMPARE(lastOptimisation(read).has_value(), !traits.check);
    }

    // A damage line has four words: the count, the files, the time it dates from and the change.
    // Anything else leaves the damage unset as a whole, rather than half filled.
    void damageKeptAndReadBack_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("read");
        QTest::newRow("whole") << "damage = 16 2 1766102400 grown" << true;
        QTest::newRow("an unknown change") << "damage = 16 2 1766102400 shrunk" << false;
        // The number is beyond what 64 bits can hold. It must be refused, not cut down to the
        // largest value.
        QTest::newRow("a count too big") << "damage = 99999999999999999999999 2 1766102400 new" << false;
        QTest::newRow("cut short") << "damage = 16 2" << false;
        QTest::newRow("one word more") << "damage = 16 2 1766102400 new x" << false;
    }

    void damageKeptAndReadBack() {
        QFETCH(QString, line);
        QFETCH(bool, read);
        const FilesystemState state = parseState(line.toStdString() + "\n").state;
        QCOMPARE(state.damage.has_value(), read);
        if (!read) return;
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // of the macro's arguments.
        QCOMPARE(*state.damage, (Damage{16, 2, 1766102400, DamageChange::Grown}));
        // Comparing with a list of one asserts two things: the line is written exactly as it was
        // read, and it is written once.
        QCOMPARE(QString::fromStdString(formatState(state)).split('\n').filter("damage = "), QStringList{line});
        QCOMPARE(damageFigures(*state.damage),
                 (std::vector<std::pair<std::string, std::string>>{
                     {"count", "16"}, {"files", "2"}, {"since", "2025-12-19"}, {"change", "grown"}}));
    }

    // What a user is told first of a filesystem, from its kept results.
    void verdicts_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("advice");  // how it begins
        QTest::addColumn<QString>("command");
        // A trim is an optimisation, so its record does not count as a check.
        QTest::newRow("never checked") << "ext4" << true << "trim=done"
                                       << "never-checked"
                                       << ""
                                       << "Check now."
                                       << "";
        QTest::newRow("all clean") << "btrfs" << true << "device stats=done,scrub=done"
                                   << "ok"
                                   << ""
                                   << ""
                                   << "";
        QTest::newRow("damage, with its one count")
            << "btrfs" << true << "device stats=done,scrub=problem found,problem,damage"
            << "attention"
            << "1 damaged file (3 blocks that cannot be corrected), damaged since 2025-12-19"
            << "Restore each damaged file from a backup or delete it, then Check now; if the damage grows"
            << "";
        // A waiting scrub alone gives "waiting", as a later row shows. Damage already known
        // outranks that, and the reason for not running is added after it.
        QTest::newRow("damage kept while the scrub waits for mains")
            << "btrfs" << true << "device stats=done,scrub=not-run:waiting,problem,damage"
            << "attention"
            << "1 damaged file (3 blocks that cannot be corrected), damaged since 2025-12-19; scrub not run: why scrub"
            << "Restore each damaged file"
            << "";
        QTest::newRow("new device errors, the scrub waits")
            << "btrfs" << true << "device stats=problem found,scrub=not-run:waiting,problem"
            << "attention"
            << "what device stats found; scrub not run: why scrub"
            << "Check now on mains power"
            << "";
        // Not mounted, so the repair command can be offered with the device filled in.
        QTest::newRow("ext4 errors") << "ext4" << false << "read-only check=problem found,problem"
                                     << "attention"
                                     << "what read-only check found"
                                     << "Repair it with e2fsck -f"
                                     << "e2fsck -f /dev/sdb1";
        QTest::newRow("xfs this kernel cannot check mounted")
            << "xfs" << true << "online check=not-run:not-checked,xfs-no-online-check"
            << "not-checked"
            << "why online check"
            << "Check it while it is unmounted: xfs_repair -n"
            << "xfs_repair -n /dev/sdb1";
        QTest::newRow("busy") << "ext4" << true << "error record=not-run:not-checked"
                              << "not-checked"
                              << "why error record"
                              << "Check now"
                              << "";
        // A failed step gives the same kind as one that was not run, but its reason names the step
        // and quotes its text instead of notRunWhy.
        QTest::newRow("a check step failed") << "ext4" << true << "error record=failed"
                                             << "not-checked"
                                             << "error record failed: what error record found"
                                             << "Check now"
                                             << "";
        QTest::newRow("waiting for mains") << "btrfs" << true << "device stats=done,scrub=not-run:waiting"
                                           << "waiting"
                                           << "why scrub"
                                           << "Nothing to do"
                                           << "";
        // Put together from the device and the summary that disksOf gives a disk with a problem; a
        // change there has to be made here too.
        const QString failing =
            "the disk /dev/sdb under it reports a health problem: 3120 reallocated sectors; back "
            "up now";
        // The sound disk comes first, so looking at the first record alone would miss the failing
        // one.
        QTest::newRow("a failing disk under a sound filesystem")
            << "ext4" << true << "error record=done,disk=ok,disk=problem"
            << "attention" << failing << "Back up now, and replace the disk."
            << "";
        // The same step result as in the "ext4 errors" row, but the command is now empty: with a
        // failing disk the advice is to back up, and no repair is offered.
        QTest::newRow("a failing disk before the filesystem's own errors")
            << "ext4" << false << "read-only check=problem found,problem,disk=problem"
            << "attention" << failing + "; what read-only check found"
            << "Back up now, and replace the disk."
            << "";
        QTest::newRow("a failing disk under one never checked")
            << "ext4" << true << "trim=done,disk=problem"
            << "attention" << failing << "Back up now, and replace the disk."
            << "";
        QTest::newRow("a disk not read is no problem") << "ext4" << true << "error record=done,disk=not-read"
                                                       << "ok"
                                                       << ""
                                                       << ""
                                                       << "";
    }

    void verdicts() {
        QFETCH(QString, type);
        QFETCH(bool, mounted);
        QFETCH(QString, state);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(QString, advice);
        QFETCH(QString, command);
        const StatusVerdict verdict =
            statusVerdict(verdictState(state), type.toStdString(), mounted, "/dev/sdb1", disksOf(state));
        QCOMPARE(QString::fromStdString(verdictKindWord(verdict.kind)), kind);
        QCOMPARE(QString::fromStdString(verdict.reason), reason);
        QVERIFY2(QString::fromStdString(verdict.advice).startsWith(advice), verdict.advice.c_str());
        // Every string starts with an empty one, so the line above cannot notice advice where none
        // is expected. This one does.
        QCOMPARE(advice.isEmpty(), verdict.advice.empty());
        QCOMPARE(QString::fromStdString(verdict.command), command);
    }

    // The command is copied into a shell: its device is one word there, whatever it holds.
    void commandQuotesItsDevice_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("command");
        // Holds a space, which would split the word, and an apostrophe, which would end a
        // single-quoted one.
        const QString odd = "/dev/mapper/my disk's";
        // Once C++ has read the escapes, the apostrophe stands as '\'': close the quotes, add an
        // escaped apostrophe, open them again.
        QTest::newRow("ext4 repair") << "ext4" << false << "read-only check=problem found,problem" << odd
                                     << "e2fsck -f '/dev/mapper/my disk'\\''s'";
        QTest::newRow("xfs checked unmounted")
            << "xfs" << true << "online check=not-run:not-checked,xfs-no-online-check" << odd
            << "xfs_repair -n '/dev/mapper/my disk'\\''s'";
        QTest::newRow("vfat repair") << "vfat" << false << "read-only check=problem found,problem"
                                     << "/dev/mapper/a;b $(c)"
                                     << "fsck.fat -a '/dev/mapper/a;b $(c)'";
        QTest::newRow("a plain device as it is")
            << "xfs" << true << "online check=not-run:not-checked,xfs-no-online-check"
            << "/dev/sdb1"
            << "xfs_repair -n /dev/sdb1";
    }

    void commandQuotesItsDevice() {
        QFETCH(QString, type);
        QFETCH(bool, mounted);
        QFETCH(QString, state);
        QFETCH(QString, device);
        QFETCH(QString, command);
        const StatusVerdict verdict =
            statusVerdict(verdictState(state), type.toStdString(), mounted, device.toStdString(), {});
        QCOMPARE(QString::fromStdString(verdict.command), command);
        // As a shell reads it: the tool, its option, and the device whole.
        // No program of this machine's can run there, should the quoting leak.
        QProcess shell;
        QProcessEnvironment nothing;
        // The shell is started by its full path, and set and printf are built into it, so the
        // script works without a usable PATH.
        nothing.insert("PATH", "/nonexistent");
        shell.setProcessEnvironment(nothing);
        // set makes the command's words the shell's parameters instead of running it. $# must then
        // be 3 and "$3" the device; a device split at its space would raise the count to 4.
        shell.start("/bin/sh", {"-c", "set -- " + command + "; printf '%s\\n' \"$#\" \"$3\""});
        QVERIFY(shell.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), "3\n" + device + "\n");
    }

    // A step that did not run keeps what it found, and the check is told with both.
    void lastCheckKeepsWhatAStepNotRunFound() {
        FilesystemState state;
        state.results["device stats"] = record(200, 201, Outcome::Done, "no new device errors");
        // Found at 150, before the run at 200 that left the scrub waiting.
        state.results["scrub"] = record(200, 150, Outcome::ProblemFound, "still damaged");
        state.results["scrub"].notRun = NotRun::Waiting;
        state.results["scrub"].notRunWhy = "on battery power";
        const auto check = lastCheck(state);
        QVERIFY(check);
        QCOMPARE(check->outcome, Outcome::ProblemFound);
        QCOMPARE(check->step, std::string("scrub"));
        // The later of 201 and 150. The older finding keeps its own date inside the text, where
        // 150 seconds after the epoch reads 1970-01-01.
        QCOMPARE(check->when, std::time_t(201));
        QCOMPARE(check->text, std::string("device stats: no new device errors; scrub: not run (on battery power), as "
                                          "it found 1970-01-01: still damaged"));
        QCOMPARE(int(check->notRun), int(NotRun::Waiting));
        QCOMPARE(check->notRunStep, std::string("scrub"));
    }

    void oldStateFilesHaveNoResults() {
        // The unknown key must be passed over without losing the fields around it.
        const FilesystemState state = parseState("last-trim = 5\nproblem-found = no\nsomething-new = 3\n").state;
        QVERIFY(state.results.empty());
        QCOMPARE(state.lastTrim, std::optional<std::time_t>(5));
    }

    void keptTextNamesNoFile_data() {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");
        QTest::newRow("figures stay") << "/home"
                                      << "fragmentation 73% -> 2%, 5 files defragmented"
                                      << "fragmentation 73% -> 2%, 5 files defragmented";
        // The file's name has a space in it, so the path cannot end at the first one; here it ends
        // at the colon that follows.
        QTest::newRow("a tool's message about a file")
            << "/home"
            << "e4defrag: /home/alice/secret plans.txt: Operation not permitted; exit code 1"
            << "e4defrag: a file: Operation not permitted; exit code 1";
        QTest::newRow("the mount point itself stays") << "/home"
                                                      << "fstrim: /home: the discard operation is not supported"
                                                      << "fstrim: /home: the discard operation is not supported";
        QTest::newRow("below the root every path is a file's") << "/"
                                                               << "btrfs: cannot open /etc/shadow: denied"
                                                               << "btrfs: cannot open a file: denied";
        QTest::newRow("a slash inside a word is no path") << "/"
                                                          << "3/4 done"
                                                          << "3/4 done";
        QTest::newRow("two files") << "/mnt/d"
                                   << "'/mnt/d/a': busy; '/mnt/d/b': busy"
                                   << "'a file': busy; 'a file': busy";
        // With no colon or quote after it, the path runs to the end of the text, because "y z" may
        // belong to the name.
        QTest::newRow("to the end") << "/mnt/d"
                                    << "could not move /mnt/d/x y z"
                                    << "could not move a file";
    }

    void keptTextNamesNoFile() {
        QFETCH(QString, mountPoint);
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QCOMPARE(QString::fromStdString(keptText(text.toStdString(), mountPoint.toStdString())), kept);
    }

    void lastCheckIsItsLastRunWorstFirst() {
        FilesystemState state;
        QVERIFY(!lastCheck(state));
        QVERIFY(!lastOptimisation(state));
        state.results["device stats"] = record(100, 101, Outcome::Done, "no device errors recorded");
        state.results["scrub"] = record(100, 102, Outcome::ProblemFound, "1 uncorrectable error, 0 errors corrected");
        state.results["scrub"].figures.errorsFound = 1;
        // Failed, but in the run at 50: the check told is that of the run at 100, and an older
        // record must not affect its outcome or text.
        state.results["error record"] = record(50, 51, Outcome::Failed, "an older check of another kind");
        state.results["trim"] = record(100, 110, Outcome::Done, "1.0 MiB trimmed");
        state.results["defragment"] = record(90, 95, Outcome::Done, "nothing to defragment");
        const auto check = lastCheck(state);
        QVERIFY(check);
        QCOMPARE(check->outcome, Outcome::ProblemFound);
        QCOMPARE(check->step, std::string("scrub"));
        // The latest of the check's own steps, 101 and 102. The trim at 110 has the same run
        // number but belongs to the optimisation.
        QCOMPARE(check->when, std::time_t(102));
        QCOMPARE(
            check->text,
            std::string("device stats: no device errors recorded; scrub: 1 uncorrectable error, 0 errors corrected"));
        QCOMPARE(check->figures.errorsFound, std::optional<std::uint64_t>(1));
        const auto optimisation = lastOptimisation(state);
        QVERIFY(optimisation);
        QCOMPARE(optimisation->step, std::string("trim"));
        // The defragment of run 90 is left out, and with a single step the text carries no step
        // name in front, unlike the check's text above.
        QCOMPARE(optimisation->text, std::string("1.0 MiB trimmed"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDisksResults)
#include "test_disks_results.moc"
