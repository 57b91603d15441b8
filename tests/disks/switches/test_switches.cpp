/*
 * Feeds whole command lines to parseSwitches and compares the outcome with a short text. Each row
 * of the table names a tool, a line and the expected text; words() cuts the line up, and
 * describe() turns the parsed request back into text. An empty expected text means that the line
 * must be refused with an error. The rows go from accepted lines to refused ones.
 */
#include "plan/Switches.h"

#include <QtTest>

#include <sstream>

using namespace disks;

// Needed for a table column of this type and for QFETCH; it has to stand outside any namespace and
// before its first use.
Q_DECLARE_METATYPE(disks::ToolName)

namespace {

// Empty parts are kept on purpose of the rows that end in a blank: "/ALL /U /NOPROMPT " gives four
// words, the last one empty, and the parser must accept that.
std::vector<std::string> words(const QString& line) {
    std::vector<std::string> result;
    for (const QString& word : line.split(' ')) result.push_back(word.toStdString());
    return result;
}

// A request as one short text, so that a table row can say what it expects.
QString describe(const Request& request) {
    // The mode is told only for an optimise request. A mode that is neither FilesOnly nor Full
    // reads as "freespace".
    QString text = request.tool == Tool::Check ? "check" : "optimise";
    if (request.tool == Tool::Optimise) {
        text += request.mode == OptimiseMode::FilesOnly  ? " files"
                : request.mode == OptimiseMode::Full     ? " full"
                                                         : " freespace";
    }
    if (request.details) text += " details";
    if (request.planOnly) text += " plan";
    return text;
}

}  // namespace

class TestSwitches : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
};

void TestSwitches::parses_data() {
    QTest::addColumn<ToolName>("tool");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("expected");  // "" : refused

    // The runner's five lines, as the splitter leaves their words.
    QTest::newRow("scan") << ToolName::ScanDisk << "/A /N" << "check";
    // Neither /U nor /Q is given, and that means the full mode; /Q gives free space and /U files
    // only.
    QTest::newRow("everything") << ToolName::Defrag << "/ALL /DETAILED /NOPROMPT " << "optimise full details";
    QTest::newRow("scan and consolidate") << ToolName::Defrag << "/ALL /Q /DETAILS /NOPROMPT "
                                          << "optimise freespace details";
    QTest::newRow("consolidate") << ToolName::Defrag << "/ALL /Q /DETAILED /NOPROMPT "
                                 << "optimise freespace details";
    QTest::newRow("normal") << ToolName::Defrag << "/ALL /U /NOPROMPT " << "optimise files";

    QTest::newRow("letter case and order") << ToolName::Defrag << "/noprompt /u /All" << "optimise files";
    QTest::newRow("scan in other case") << ToolName::ScanDisk << "/n /a" << "check";
    QTest::newRow("plan anywhere") << ToolName::Defrag << "--plan /ALL /U" << "optimise files plan";
    QTest::newRow("plan after the scan") << ToolName::ScanDisk << "/A /N --plan" << "check plan";

    QTest::newRow("scan without /A") << ToolName::ScanDisk << "/N" << "";
    QTest::newRow("defrag without /ALL") << ToolName::Defrag << "/U /NOPROMPT" << "";
    QTest::newRow("both modes") << ToolName::Defrag << "/ALL /U /Q" << "";
    // The two spellings differ only in case, so they count as the same switch given twice.
    QTest::newRow("repeated switch") << ToolName::Defrag << "/ALL /U /u" << "";
    QTest::newRow("a defrag switch to the scan") << ToolName::ScanDisk << "/A /N /ALL" << "";
    QTest::newRow("a scan switch to defrag") << ToolName::Defrag << "/ALL /A" << "";
    QTest::newRow("a drive letter") << ToolName::Defrag << "/ALL C:" << "";
    QTest::newRow("a long option") << ToolName::ScanDisk << "/A /N --help" << "";
    // Letter case is ignored for the slash switches but not for --plan.
    QTest::newRow("plan in other case is no switch") << ToolName::ScanDisk << "/A --PLAN" << "";
    // /DETAILS and /DETAILED are both taken, but not the beginning they share: a switch must be
    // written out.
    QTest::newRow("a prefix of a switch") << ToolName::Defrag << "/ALL /DETAIL" << "";
}

void TestSwitches::parses() {
    QFETCH(ToolName, tool);
    QFETCH(QString, arguments);
    QFETCH(QString, expected);

    std::string error;
    const std::optional<Request> request = parseSwitches(tool, words(arguments), error);
    // Empty can stand for refusal because describe() never returns an empty text.
    if (expected.isEmpty()) {
        // The message may be built with no request there, so it is looked into only when present.
        QVERIFY2(!request, qPrintable("accepted as " + (request ? describe(*request) : QString())));
        QVERIFY(!error.empty());
    } else {
        QVERIFY2(request, error.c_str());
        QCOMPARE(describe(*request), expected);
    }
}

QTEST_APPLESS_MAIN(TestSwitches)
#include "test_switches.moc"
