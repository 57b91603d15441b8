// The engine's line formats, which the stand-ins, the progress window and the
// report file read: targets escaped as the kernel's mountinfo does, one line
// per report line whatever a mount point or a tool says.
#include "wire/LineProtocol.h"
#include "model/Words.h"

#include <QtTest>

#include <algorithm>
#include <ctime>

using namespace disks;

// Lets QtTest keep an Outcome in a table column and fetch it again.
Q_DECLARE_METATYPE(disks::Outcome)

class TestDisksOutput : public QObject {
    Q_OBJECT
private slots:
    void escapesTargets_data();
    void escapesTargets();
    void stepLines_data();
    void stepLines();
    void otherLines();
    void events_data();
    void events();
    void stepNames();
    void countsOutcomes();
    void words_data();
    void words();
    void summaries_data();
    void summaries();
    void findingsRoundTrip_data();
    void findingsRoundTrip();
    void findingsWritten_data();
    void findingsWritten();
    void malformedFindings_data();
    void malformedFindings();
};

// Escapes are a backslash and three octal digits for each byte. The targets are byte arrays
// because some rows are not valid UTF-8 and would be changed on their way through a QString.
void TestDisksOutput::escapesTargets_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << QByteArray("/home") << "/home";
    // Unlike the kernel, which writes a blank as \040, escapeTarget leaves it readable. Findings
    // need it escaped and do that on top.
    QTest::newRow("blanks stay") << QByteArray("/mnt/my disk") << "/mnt/my disk";
    // A newline is byte 10, which is 12 in octal, so \012.
    QTest::newRow("newline") << QByteArray("/mnt/a\nb") << "/mnt/a\\012b";
    // The backslash has to be escaped too, or a name that really holds "\012" could not be told
    // from an escaped newline.
    QTest::newRow("backslash") << QByteArray("/mnt/a\\b") << "/mnt/a\\134b";
    QTest::newRow("tab and escape") << QByteArray("/t\t\x1b") << "/t\\011\\033";
    QTest::newRow("delete") << QByteArray("/d\x7f") << "/d\\177";
    QTest::newRow("looks like a switch") << QByteArray("--help") << "--help";
    QTest::newRow("shell characters stay") << QByteArray("/mnt/`x`$(y);|") << "/mnt/`x`$(y);|";
    QTest::newRow("UTF-8 stays") << QByteArray("/mnt/\xc3\xa9t\xc3\xa9") << QString::fromUtf8("/mnt/\xc3\xa9t\xc3\xa9");
    // C1 controls: CSI, OSC and ST act in a terminal as ESC [, ESC ] and ESC \\ do.
    QTest::newRow("C1 CSI") << QByteArray(
                                   "/media/u/\xc2\x9b"
                                   "2J")
                            << "/media/u/\\302\\2332J";
    // The literals are split because a hex escape takes every hex digit that follows: "\x9d0"
    // would be read as one number.
    QTest::newRow("C1 OSC and ST") << QByteArray(
                                          "/m/\xc2\x9d"
                                          "0;x\xc2\x9c")
                                   << "/m/\\302\\2350;x\\302\\234";
    // The escaped range runs from U+0080 to U+009F; U+00A0 right after it is ordinary text and
    // stays.
    QTest::newRow("C1 first and last") << QByteArray("/\xc2\x80\xc2\x9f\xc2\xa0")
                                       << QString::fromUtf8("/\\302\\200\\302\\237\xc2\xa0");
    // U+202E turns the reading direction round, so the name would show as if it ended in other
    // letters. Its three bytes e2 80 ae become \342\200\256.
    QTest::newRow("bidi override") << QByteArray("/m/\xe2\x80\xaetxt.exe") << "/m/\\342\\200\\256txt.exe";
    QTest::newRow("bidi embedding first") << QByteArray("/\xe2\x80\xaa") << "/\\342\\200\\252";
    QTest::newRow("bidi isolates") << QByteArray("/\xe2\x81\xa6\xe2\x81\xa9") << "/\\342\\201\\246\\342\\201\\251";
    // U+2029 lies just before the first embedding character, U+202A, and U+206A just after the
    // last isolate, U+2069. Both stay, which pins the edges of the two ranges.
    QTest::newRow("next to bidi stays") << QByteArray("/\xe2\x80\xa9\xe2\x81\xaa")
                                        << QString::fromUtf8("/\xe2\x80\xa9\xe2\x81\xaa");
    QTest::newRow("invalid byte") << QByteArray("/mnt/\xff") << "/mnt/\\377";
    // Without its lead byte 9b is not UTF-8, yet a terminal in an 8-bit mode can take it for CSI,
    // so it is escaped alone and the text after it stays.
    QTest::newRow("lone continuation") << QByteArray(
                                              "/\x9b"
                                              "2J")
                                       << "/\\2332J";
    // A sequence that ends too early is escaped byte by byte; nothing is dropped or replaced.
    QTest::newRow("cut sequence") << QByteArray("/a\xe2\x80") << "/a\\342\\200";
    // c0 af is a two-byte spelling of '/', which UTF-8 forbids. A decoder that let it through
    // would see a slash that the kernel does not.
    QTest::newRow("overlong slash") << QByteArray("/\xc0\xaf") << "/\\300\\257";
    // These bytes would decode to U+D800, half of a UTF-16 pair and no character of its own.
    QTest::newRow("surrogate") << QByteArray("/\xed\xa0\x80") << "/\\355\\240\\200";
    QTest::newRow("four bytes stay") << QByteArray("/\xf0\x9f\x98\x80") << QString::fromUtf8("/\xf0\x9f\x98\x80");
}

void TestDisksOutput::escapesTargets() {
    QFETCH(QByteArray, target);
    QFETCH(QString, escaped);
    QCOMPARE(QString::fromStdString(escapeTarget(target.toStdString())), escaped);
}

// Each row uses the same target with a newline and the same step, so only the outcome's word and
// the text in brackets differ.
void TestDisksOutput::stepLines_data() {
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("done") << Outcome::Done << "1.2 GiB trimmed"
                          << "/mnt/a\\012b: trim done (1.2 GiB trimmed)";
    // The expected line spells out kPartialText, so changing that constant breaks this row and
    // with it the format that readers know.
    QTest::newRow("partial") << Outcome::Done << QString(kPartialText)
                             << "/mnt/a\\012b: trim done (partial, goes on next run)";
    QTest::newRow("skipped") << Outcome::Skipped << "on battery"
                             << "/mnt/a\\012b: trim skipped (on battery)";
    QTest::newRow("problem") << Outcome::ProblemFound << "2 errors"
                             << "/mnt/a\\012b: trim problem found (2 errors)";
    // The reason often comes from a tool, so it is escaped like the target; a raw newline would
    // start a second report line.
    QTest::newRow("failed") << Outcome::Failed << "fstrim: exit 1\nmore"
                            << "/mnt/a\\012b: trim failed (fstrim: exit 1\\012more)";
    QTest::newRow("stopped") << Outcome::Stopped << "17 of 60 files done; goes on next run"
                             << "/mnt/a\\012b: trim stopped (17 of 60 files done; goes on next run)";
    // An empty text drops the brackets and the blank before them.
    QTest::newRow("no text") << Outcome::Done << ""
                             << "/mnt/a\\012b: trim done";
}

void TestDisksOutput::stepLines() {
    QFETCH(Outcome, outcome);
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(QString::fromStdString(stepLine("/mnt/a\nb", "trim", outcome, text.toStdString())), line);
}

void TestDisksOutput::otherLines() {
    // A mount that is skipped as a whole has no step name, so "skipped" follows the colon
    // directly.
    QCOMPARE(QString::fromStdString(skipLine("/proc", "pseudo filesystem")),
             QString("/proc: skipped (pseudo filesystem)"));
    QCOMPARE(QString::fromStdString(skipLine("/a\\b", "x")), QString("/a\\134b: skipped (x)"));
    // oneLine escapes controls and bidi characters but leaves a backslash as it is. Its result is
    // for reading and cannot be turned back for certain, unlike that of escapeTarget.
    QCOMPARE(QString::fromStdString(oneLine("label \xc2\x9b"
                                            "31m \\ \xe2\x80\xae")),
             QString("label \\302\\23331m \\ \\342\\200\\256"));
    // Four blanks set a tool's own output apart from report lines, which begin with the target.
    // The carriage return is byte 13, so \015; left raw it would let later text overwrite the
    // line.
    QCOMPARE(QString::fromStdString(detailLine("Pass 1: Checking inodes\r")),
             QString("    Pass 1: Checking inodes\\015"));
    Counts counts;
    counts.done = 3;
    counts.skipped = 12;
    counts.problems = 1;
    // "problem" follows its count, and the stopped part is left out while that count is 0.
    QCOMPARE(QString::fromStdString(summaryLine(counts)),
             QString("Summary: 3 done, 12 skipped, 1 problem found, 0 failed"));
    // The flag alone picks "would run" or "skipped"; the reason is shown in both cases.
    QCOMPARE(QString::fromStdString(planLine("/", "scrub", true, "due")), QString("/: scrub would run (due)"));
    QCOMPARE(QString::fromStdString(planLine("/", "scrub", false, "not due")), QString("/: scrub skipped (not due)"));
    QCOMPARE(QString::fromStdString(planSummaryLine(2, 5)), QString("Plan: 2 steps would run, 5 skipped"));
}

// The events are built here, while the table is filled, so the test itself only compares two
// strings.
void TestDisksOutput::events_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("expected");
    // The target is the last field, so its blank can stay: a reader takes the rest of the line.
    // The newline cannot, as it would end the event.
    QTest::newRow("step") << QString::fromStdString(eventStep(2, 5, "scrub", "/mnt/x y\nz"))
                          << "@step 2 5 scrub /mnt/x y\\012z";
    QTest::newRow("percent whole") << QString::fromStdString(eventPercent(7)) << "@percent 7";
    QTest::newRow("percent fraction") << QString::fromStdString(eventPercent(42.5)) << "@percent 42.5";
    // At most two decimals are written, and no trailing zeros: 33.3333 gives 33.33, 42.5 stays and
    // 7 has no point.
    QTest::newRow("percent rounded") << QString::fromStdString(eventPercent(33.3333)) << "@percent 33.33";
    // Values outside 0 to 100 are pulled to the nearer end, so a tool's odd figure cannot push a
    // progress bar out of its range.
    QTest::newRow("percent below 0") << QString::fromStdString(eventPercent(-3)) << "@percent 0";
    QTest::newRow("percent above 100") << QString::fromStdString(eventPercent(140)) << "@percent 100";
    // NaN compares false with both ends, so plain comparisons would let it through; it has to come
    // out as 0.
    QTest::newRow("percent not a number") << QString::fromStdString(eventPercent(std::nan(""))) << "@percent 0";
    QTest::newRow("busy") << QString::fromStdString(eventBusy()) << "@busy";
    QTest::newRow("files") << QString::fromStdString(eventFiles(17, 60)) << "@files 17 60";
    QTest::newRow("exit") << QString::fromStdString(eventExit(2)) << "@exit 2";
}

void TestDisksOutput::events() {
    QFETCH(QString, event);
    QFETCH(QString, expected);
    QCOMPARE(event, expected);
    // Report lines about a mount begin with its '/', events with '@', so the first character is
    // enough to tell them apart.
    QVERIFY(!event.startsWith('/'));
}

// Names say what is done and not with which tool, so several kinds share one: three are a
// "read-only check" and three "defragment". A name therefore cannot be turned back into a kind.
void TestDisksOutput::stepNames() {
    QCOMPARE(stepName(StepKind::Ext4ErrorRecord), std::string("error record"));
    QCOMPARE(stepName(StepKind::BtrfsDeviceStats), std::string("device stats"));
    QCOMPARE(stepName(StepKind::BtrfsScrub), std::string("scrub"));
    QCOMPARE(stepName(StepKind::XfsOnlineScrub), std::string("online check"));
    QCOMPARE(stepName(StepKind::E2fsckReadOnly), std::string("read-only check"));
    QCOMPARE(stepName(StepKind::XfsRepairReadOnly), std::string("read-only check"));
    QCOMPARE(stepName(StepKind::FsckFatReadOnly), std::string("read-only check"));
    QCOMPARE(stepName(StepKind::Trim), std::string("trim"));
    QCOMPARE(stepName(StepKind::Ext4Defrag), std::string("defragment"));
    QCOMPARE(stepName(StepKind::BtrfsDefrag), std::string("defragment"));
    QCOMPARE(stepName(StepKind::XfsFsr), std::string("defragment"));
    QCOMPARE(stepName(StepKind::BtrfsBalance), std::string("consolidate free space"));
}

void TestDisksOutput::countsOutcomes() {
    Counts counts;
    for (Outcome outcome : {Outcome::Done, Outcome::Done, Outcome::Skipped, Outcome::ProblemFound, Outcome::Failed,
                            Outcome::Failed, Outcome::Failed})
        counts.add(outcome);
    QCOMPARE(QString::fromStdString(summaryLine(counts)),
             QString("Summary: 2 done, 1 skipped, 1 problem found, 3 failed"));
    // A stop is no failure: it has a count of its own.
    counts.add(Outcome::Stopped);
    // The stop leaves failed at 3. Its part of the summary appears now that its count is no longer
    // 0.
    QCOMPARE(counts.failed, 3);
    QCOMPARE(counts.stopped, 1);
    QCOMPARE(QString::fromStdString(summaryLine(counts)),
             QString("Summary: 2 done, 1 skipped, 1 problem found, 3 failed, 1 stopped"));
}

void TestDisksOutput::words_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no bytes") << QString::fromStdString(iecBytes(0)) << "0 bytes";
    QTest::newRow("one byte") << QString::fromStdString(iecBytes(1)) << "1 byte";
    // Below 1024 the exact count is written, with "byte" for exactly one; from 1024 on there is
    // one decimal and a binary unit.
    QTest::newRow("below a KiB") << QString::fromStdString(iecBytes(1023)) << "1023 bytes";
    QTest::newRow("a KiB") << QString::fromStdString(iecBytes(1024)) << "1.0 KiB";
    // 515391488 / 1048576 is about 491.52, shown as 491.5.
    QTest::newRow("trimmed") << QString::fromStdString(iecBytes(515391488)) << "491.5 MiB";
    // 1048575 bytes are 1023.999 KiB, which one decimal would show as 1024.0 KiB. The unit has to
    // be chosen with the rounding in mind, so it moves up to 1.0 MiB.
    QTest::newRow("rounds up to the next unit") << QString::fromStdString(iecBytes(1048575)) << "1.0 MiB";
    QTest::newRow("GiB") << QString::fromStdString(iecBytes(1288490188)) << "1.2 GiB";
    QTest::newRow("TiB") << QString::fromStdString(iecBytes(2199023255552ULL)) << "2.0 TiB";
    // 2^64 - 1 is a hair below 16 EiB and rounds to it, so no 64-bit count needs a larger unit.
    QTest::newRow("largest") << QString::fromStdString(iecBytes(UINT64_MAX)) << "16.0 EiB";
    QTest::newRow("one step") << QString::fromStdString(plural(1, "step", "steps")) << "1 step";
    QTest::newRow("no steps") << QString::fromStdString(plural(0, "step", "steps")) << "0 steps";
    QTest::newRow("two steps") << QString::fromStdString(plural(2, "step", "steps")) << "2 steps";
    // The offset is part of the text, so this row holds only under the UTC zone that main sets
    // before any table is filled.
    QTest::newRow("time in UTC") << QString::fromStdString(isoTime(1800000000)) << "2027-01-15T08:00:00+00:00";
    QTest::newRow("date") << QString::fromStdString(isoDate(1800000000)) << "2027-01-15";
    // Puts the pieces together as a step does: the amount from iecBytes goes into the step line's
    // brackets.
    QTest::newRow("the trim line") << QString::fromStdString(
                                          stepLine("/home", "trim", Outcome::Done, iecBytes(515391488) + " trimmed"))
                                   << "/home: trim done (491.5 MiB trimmed)";
    QTest::newRow("the free-space step") << QString::fromStdString(stepLine("/pool", stepName(StepKind::BtrfsBalance),
                                                                            Outcome::Done, "3 chunks freed"))
                                         << "/pool: consolidate free space done (3 chunks freed)";
    QTest::newRow("plan of one step") << QString::fromStdString(planSummaryLine(1, 0))
                                      << "Plan: 1 step would run, 0 skipped";
}

void TestDisksOutput::words() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// The two numbers are mounts left out of the report. Both the summary and the plan name them in
// the same tail after a semicolon, and each kind is named only if its count is not 0.
void TestDisksOutput::summaries_data() {
    QTest::addColumn<int>("pseudo");
    QTest::addColumn<int>("notIncluded");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("plan");
    QTest::newRow("all shown") << 0 << 0 << "Summary: 1 done, 0 skipped, 0 problems found, 0 failed"
                               << "Plan: 2 steps would run, 1 skipped";
    // A single one takes "is"; with both kinds the verb is "are".
    QTest::newRow("one pseudo") << 1 << 0
                                << "Summary: 1 done, 0 skipped, 0 problems found, 0 failed; 1 pseudo filesystem is "
                                   "not shown"
                                << "Plan: 2 steps would run, 1 skipped; 1 pseudo filesystem is not shown";
    QTest::newRow("both") << 19 << 3
                          << "Summary: 1 done, 0 skipped, 0 problems found, 0 failed; 19 pseudo filesystems and 3 "
                             "mounts not included are not shown"
                          << "Plan: 2 steps would run, 1 skipped; 19 pseudo filesystems and 3 mounts not included "
                             "are not shown";
    QTest::newRow("one not included") << 0 << 1
                                      << "Summary: 1 done, 0 skipped, 0 problems found, 0 failed; 1 mount not "
                                         "included is not shown"
                                      << "Plan: 2 steps would run, 1 skipped; 1 mount not included is not shown";
}

void TestDisksOutput::summaries() {
    QFETCH(int, pseudo);
    QFETCH(int, notIncluded);
    QFETCH(QString, summary);
    QFETCH(QString, plan);
    Unshown unshown;
    for (int i = 0; i < pseudo; ++i) unshown.add(Planned::LeftOutPseudo);
    for (int i = 0; i < notIncluded; ++i) unshown.add(Planned::LeftOutNotIncluded);
    // A plain LeftOut is not counted in either group: the first row adds nothing else and still
    // expects no tail.
    unshown.add(Planned::LeftOut);
    Counts counts;
    counts.add(Outcome::Done);
    // The counts are the same in each row, one done here and 2 and 1 in the plan, so only the tail
    // varies.
    QCOMPARE(QString::fromStdString(summaryLine(counts, unshown)), summary);
    QCOMPARE(QString::fromStdString(planSummaryLine(2, 1, unshown)), plan);
}

// Whatever a target or a figure holds, a finding comes back as it was given,
// in one line whose fields no blank or '=' of the user's can shift.
void TestDisksOutput::findingsRoundTrip_data() {
    QTest::addColumn<QByteArray>("text");
    // Texts that could break the format. A lone "-" is also how an empty field is written, so the
    // two must stay apart. The backslash row holds the characters \040 themselves, which must not
    // come back as a blank.
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"plain", "/home"},
        {"blanks", "/media/u/My Disk"},
        {"mimics a finding", "/mnt/x uuid step count=3 @finding damage / - scrub"},
        {"markup", "/mnt/A: error record problem found (<b>Disk is failing.</b> <a href=\"x\">Repair</a>)"},
        {"dash", "-"},
        {"backslash", "/mnt/a\\040b"},
        {"controls", "/mnt/new\nline\ttab\x1b[0m"},
        {"bidi",
         "/mnt/\xe2\x80\xae"
         "evil"},
        {"invalid UTF-8", "/mnt/\xff\xfe"},
        {"equals and percent", "/mnt/a=b%c"},
    };
    // Goes through a byte array, as the row with ff fe is no valid UTF-8.
    for (const auto& [name, text] : texts) QTest::newRow(name) << QByteArray::fromStdString(text);
}

void TestDisksOutput::findingsRoundTrip() {
    QFETCH(QByteArray, text);
    const std::string raw = text.toStdString();
    // What the engine keeps escaped comes back as it was.
    QCOMPARE(unescapeTarget(escapeTarget(raw)), raw);
    const std::vector<FindingKind> kinds = {FindingKind::Damage, FindingKind::RecordedErrors, FindingKind::Health,
                                            FindingKind::Failed, FindingKind::Stopped,        FindingKind::NotChecked};
    for (FindingKind kind : kinds) {
        // The hostile text goes in twice, as the target and as a figure's value. The empty "why"
        // has to survive as well, although parseFinding refuses a bare "count=", so an empty value
        // cannot be written as nothing.
        const Finding given{kind,
                            raw,
                            "0f2c1d6e-1b2a-4c3d-9e8f-a1b2c3d4e5f6",
                            "device stats",
                            {{"count", "16"}, {"since", "2026-12-01"}, {"model", raw}, {"why", ""}}};
        const std::string line = eventFinding(given);
        QVERIFY2(line.find('\n') == std::string::npos && line.find('\t') == std::string::npos, line.c_str());
        // rfind with position 0 tests the start only: the kind's word is the second field.
        QVERIFY(line.rfind("@finding " + findingKindWord(kind) + " ", 0) == 0);
        // Nine blank-separated fields, whatever the texts hold.
        QCOMPARE(std::count(line.begin(), line.end(), ' '), 8);
        const auto parsed = parseFinding(line);
        QVERIFY2(parsed.has_value(), line.c_str());
        QVERIFY(*parsed == given);
        // figure() gives a pointer to the value, or null for a name the finding does not have.
        QCOMPARE(*parsed->figure("count"), std::string("16"));
        QVERIFY(parsed->figure("absent") == nullptr);
    }
}

// The round trip would also pass if writer and reader changed together, so these rows pin the
// exact text.
void TestDisksOutput::findingsWritten_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("written");
    // The empty UUID is written as "-", which keeps the later fields in their places.
    QTest::newRow("a disk") << QString::fromStdString(eventFinding(
                                   {FindingKind::Health, "/dev/sda", "", "health", {{"reallocated", "3120"}}}))
                            << "@finding health /dev/sda - health reallocated=3120";
    // Here the target is not the last field, so its blank becomes \040, and the one in the step's
    // name too.
    QTest::newRow("a blank in the step and the target")
        << QString::fromStdString(eventFinding(
               {FindingKind::RecordedErrors, "/mnt/My Disk", "1234-ABCD", "error record", {{"count", "2"}}}))
        << "@finding errors /mnt/My\\040Disk 1234-ABCD error\\040record count=2";
    // "Bad Name" would split into two fields, so that figure is dropped and the rest of the
    // finding is still written. The '=' in the value is byte 61, octal 75, and becomes \075.
    QTest::newRow("a figure name that is not one is left out")
        << QString::fromStdString(
               eventFinding({FindingKind::Failed, "/", "u", "trim", {{"Bad Name", "x"}, {"why", "a=b"}}}))
        << "@finding failed / u trim why=a\\075b";
}

void TestDisksOutput::findingsWritten() {
    QFETCH(QString, line);
    QFETCH(QString, written);
    QCOMPARE(line, written);
}

// One bad part refuses the whole line: parseFinding gives nothing rather than a finding with
// fields missing.
void TestDisksOutput::malformedFindings_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("another event") << "@step 1 2 trim /";
    QTest::newRow("a report line") << "/home: scrub problem found (2 errors)";
    QTest::newRow("too few fields") << "@finding damage / uuid";
    QTest::newRow("unknown kind") << "@finding disaster / uuid scrub";
    // Two blanks in a row mean an empty field. Were they taken as one, "uuid" would move into the
    // target's place and "scrub" into the UUID's.
    QTest::newRow("empty field") << "@finding damage  uuid scrub";
    QTest::newRow("figure without equals") << "@finding damage / uuid scrub count";
    QTest::newRow("figure without a value") << "@finding damage / uuid scrub count=";
    // A figure's name may not begin with a capital, the same kind of name the writer leaves out.
    QTest::newRow("figure with a bad name") << "@finding damage / uuid scrub Count=1";
    // A blank follows after two digits, while an escape needs exactly three.
    QTest::newRow("short escape") << "@finding damage /mnt\\04 uuid scrub";
    // 9 is no octal digit.
    QTest::newRow("bad escape digit") << "@finding damage /mnt\\049 uuid scrub";
    // Octal 777 is 511, more than the 255 a byte can hold.
    QTest::newRow("escape too large") << "@finding damage /mnt\\777 uuid scrub";
}

void TestDisksOutput::malformedFindings() {
    QFETCH(QString, line);
    QVERIFY(!parseFinding(line.toStdString()).has_value());
}

// Written out in place of a QTEST macro so that the time zone is set before QtTest runs the data
// functions, which already format the times. tzset makes the C library take up the new value.
int main(int argc, char** argv) {
    // The times in the table are in UTC.
    qputenv("TZ", "UTC");
    ::tzset();
    TestDisksOutput test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_disks_output.moc"
