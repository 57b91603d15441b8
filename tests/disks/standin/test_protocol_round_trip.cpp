// Every kind of line and event the engine writes, made by the engine's own
// writers and read back by the stand-ins' parser: each half is otherwise
// tested only against strings written by hand.
#include "standin/EngineLine.h"
#include "wire/LineProtocol.h"
#include "model/StepTraits.h"

#include <QtTest>

using namespace disks;
using namespace standin;

namespace {

// Lines built by the engine's writers are fed straight into parseEngineLine, and the kind, text
// and numbers that come back are compared with what went in. Qt Test runs a slot once per row of
// the matching _data slot. The report rows hold finished lines, while the detail, step and percent
// rows hold raw input that the test slot passes to the writer itself. The writers work in
// std::string and the parser in QByteArray, so the small converters here sit between them, and the
// shared target list feeds both report and step rows.
QByteArray bytes(const std::string& line) { return QByteArray::fromStdString(line); }
QString text(const std::string& line) { return QString::fromStdString(line); }

// Targets as mount tables and include lines may hold them.
const std::vector<std::string>& targets() {
    // The bidi control's literal is closed before "evil" because a hex escape takes in as many hex
    // digits as follow: joined, the "e" would become part of the last byte's escape.
    static const std::vector<std::string> all = {"/",
                                                 "/home",
                                                 "/dev/sdb1",
                                                 "/media/u/My Disk",
                                                 "/mnt/a /b",
                                                 "/mnt/tab\there",
                                                 "/mnt/new\nline",
                                                 "/mnt/\xe2\x80\xae"
                                                 "evil",
                                                 "/mnt/caf\xc3\xa9"};
    return all;
}

}  // namespace

class TestProtocolRoundTrip : public QObject {
    Q_OBJECT
private slots:
    void reportLines_data();
    void reportLines();
    void detailLines_data();
    void detailLines();
    void stepEvents_data();
    void stepEvents();
    void percentEvents_data();
    void percentEvents();
    void otherEvents();
};

void TestProtocolRoundTrip::reportLines_data() {
    QTest::addColumn<QString>("line");
    const std::vector<Outcome> outcomes = {Outcome::Done, Outcome::Skipped, Outcome::ProblemFound, Outcome::Failed,
                                           Outcome::Stopped};
    // One counter runs through the step, skip and plan rows so that no two share a tag. Nine
    // targets with five outcomes, each with and without a detail, give 90 step lines; one skip and
    // two plan lines per target bring the rows to 117, numbered 0 to 116.
    int row = 0;
    for (const std::string& target : targets()) {
        for (Outcome outcome : outcomes) {
            QTest::addRow("step line %d", row++) << text(stepLine(target, "trim", outcome, "1.2 GiB (42) trimmed"));
            QTest::addRow("step line %d", row++) << text(stepLine(target, "scrub", outcome, ""));
        }
        QTest::addRow("skip line %d", row++) << text(skipLine(target, "network filesystem"));
        QTest::addRow("plan line %d", row++) << text(planLine(target, "defragment", true, "hard disk"));
        QTest::addRow("plan line %d", row++) << text(planLine(target, "defragment", false, "on battery power"));
    }
    // Counts is first used untouched, so the summary of a run that did nothing is covered too; the
    // same object is then filled for the fuller summary.
    Counts counts;
    QTest::addRow("summary, nothing") << text(summaryLine(counts));
    counts.add(Outcome::Done);
    counts.add(Outcome::Stopped);
    counts.add(Outcome::ProblemFound);
    Unshown unshown;
    unshown.pseudo = 19;
    unshown.notIncluded = 3;
    QTest::addRow("summary, all kinds") << text(summaryLine(counts, unshown));
    QTest::addRow("plan summary") << text(planSummaryLine(4, 7, unshown));
}

void TestProtocolRoundTrip::reportLines() {
    QFETCH(QString, line);
    const EngineLine parsed = parseEngineLine(line.toUtf8());
    QCOMPARE(parsed.kind, EngineLine::Kind::Report);
    // The text comes back as the whole line, with nothing cut off or unescaped, so the escapes the
    // writer put into a target are still there.
    QCOMPARE(parsed.text, line);
    // One line stays one line, and never reads as an event or a detail.
    QVERIFY(!line.contains('\n'));
    // The parser tells kinds apart by how a line begins: "@" for an event, four spaces for a
    // detail. A report line that began with either would be taken for the wrong kind.
    QVERIFY(!line.startsWith('@') && !line.startsWith("    "));
    // A carriage return at the end is dropped by the parser and does not become part of the text.
    QCOMPARE(parseEngineLine(line.toUtf8() + '\r').text, line);
}

void TestProtocolRoundTrip::detailLines_data() {
    QTest::addColumn<QString>("toolLine");
    QTest::newRow("plain") << "scrub done for 1234";
    QTest::newRow("empty") << "";
    // Output of a tool must not pass for the engine's own: the indent has to keep "@exit 0" from
    // being read as an exit event.
    QTest::newRow("looks like an event") << "@exit 0";
    QTest::newRow("looks like a report line") << "/home: trim done";
    QTest::newRow("control bytes") << "a\tb\x1b[0mc";
}

void TestProtocolRoundTrip::detailLines() {
    QFETCH(QString, toolLine);
    const std::string line = detailLine(toolLine.toStdString());
    const EngineLine parsed = parseEngineLine(bytes(line));
    QCOMPARE(parsed.kind, EngineLine::Kind::Detail);
    // The indent is part of the parsed text; whoever shows a detail gets the four spaces with it.
    QCOMPARE(parsed.text, text(line));
    QVERIFY(parsed.text.startsWith("    "));
    // The expected text goes through oneLine as well, because the writer may change control bytes.
    // For the empty tool line this check holds trivially, and the kind and the indent are what is
    // tested.
    QVERIFY(parsed.text.contains(text(oneLine(toolLine.toStdString()))));
}

// Every step's name, with every kind of target: the name and the target come
// back apart, the target as the lines escape it.
void TestProtocolRoundTrip::stepEvents_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("target");
    // The tag uses the escaped target, so a newline in a name cannot break the test's output,
    // while the column carries the raw one for the writer to escape.
    for (const StepTraits& traits : kStepTraits)
        for (const std::string& target : targets())
            QTest::addRow("%s %s", std::string(traits.name).c_str(), escapeTarget(target).c_str())
                << text(std::string(traits.name)) << QString::fromUtf8(target.data(), qsizetype(target.size()));
}

void TestProtocolRoundTrip::stepEvents() {
    QFETCH(QString, step);
    QFETCH(QString, target);
    const std::string raw = target.toStdString();
    // Index and count differ, 3 and 12, so a writer or parser that swapped them would be caught.
    const EngineLine parsed = parseEngineLine(bytes(eventStep(3, 12, step.toStdString(), raw)));
    QCOMPARE(parsed.kind, EngineLine::Kind::Step);
    QCOMPARE(parsed.index, 3);
    QCOMPARE(parsed.count, 12);
    QCOMPARE(parsed.text, step);
    // The parser does not undo the escaping: the target with a real newline comes back in its
    // escaped form, not as the raw path.
    QCOMPARE(parsed.target, text(escapeTarget(raw)));
}

void TestProtocolRoundTrip::percentEvents_data() {
    QTest::addColumn<double>("given");
    QTest::addColumn<double>("read");
    QTest::newRow("zero") << 0.0 << 0.0;
    QTest::newRow("whole") << 7.0 << 7.0;
    QTest::newRow("one decimal") << 42.5 << 42.5;
    // The writer keeps two decimals, so the value read back may differ from the one given; that is
    // why the rows have two columns.
    QTest::newRow("rounded to two") << 33.3333 << 33.33;
    QTest::newRow("all") << 100.0 << 100.0;
    // Values out of range are clamped to 0 and 100, and a NaN, which no ordinary comparison would
    // catch, has to end up as 0.
    QTest::newRow("below") << -5.0 << 0.0;
    QTest::newRow("above") << 250.0 << 100.0;
    QTest::newRow("not a number") << std::nan("") << 0.0;
}

void TestProtocolRoundTrip::percentEvents() {
    QFETCH(double, given);
    QFETCH(double, read);
    const EngineLine parsed = parseEngineLine(bytes(eventPercent(given)));
    QCOMPARE(parsed.kind, EngineLine::Kind::Percent);
    // QCOMPARE allows doubles a tiny relative difference, but against 0 that leaves no room, so
    // the zero, below and NaN rows must match exactly.
    QCOMPARE(parsed.percent, read);
}

void TestProtocolRoundTrip::otherEvents() {
    QCOMPARE(parseEngineLine(bytes(eventBusy())).kind, EngineLine::Kind::Busy);

    // Nothing to do, the start, the middle and the end of a run; the pair 17 of 60 also shows that
    // done and total are not swapped.
    for (const auto& [done, total] : std::vector<std::pair<int, int>>{{0, 0}, {0, 60}, {17, 60}, {60, 60}}) {
        const EngineLine files = parseEngineLine(bytes(eventFiles(std::uint64_t(done), std::uint64_t(total))));
        QCOMPARE(files.kind, EngineLine::Kind::Files);
        QCOMPARE(files.index, done);
        QCOMPARE(files.count, total);
    }

    for (int code : {ExitCode::AllDone, ExitCode::ProblemFound, ExitCode::StepFailed, ExitCode::NotPermitted,
                     ExitCode::Stopped, ExitCode::Usage}) {
        const EngineLine exit = parseEngineLine(bytes(eventExit(code)));
        QCOMPARE(exit.kind, EngineLine::Kind::Exit);
        QCOMPARE(exit.exitCode, code);
    }
}

// No application object is made: the tests only build and parse strings and need no event loop.
QTEST_APPLESS_MAIN(TestProtocolRoundTrip)
#include "test_protocol_round_trip.moc"
