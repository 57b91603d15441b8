// How the stand-ins read the engine's lines and the service's report file.
#include "standin/EngineLine.h"
#include "standin/ReportTail.h"
#include "TempEnvironment.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace standin;
using Kind = EngineLine::Kind;

class TestEngineLines : public QObject {
    Q_OBJECT
private slots:
    void parsesEachKind_data();
    void parsesEachKind();
    void splitsLinesAcrossReads();
    void readsOnlyThisRunsReport();
};

// The number column stands for a different field in each kind: the index of a step or of files,
// the percentage, or the exit code. Where a kind has no number the row says 0.0 and it is not
// compared.
void TestEngineLines::parsesEachKind_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");
    QTest::addColumn<double>("number");
    QTest::newRow("step line") << QByteArray("/mnt/a: trim done (5 bytes)") << int(Kind::Report)
                               << "/mnt/a: trim done (5 bytes)" << QString() << 0.0;
    QTest::newRow("detail") << QByteArray("    e4defrag: score 12") << int(Kind::Detail) << "    e4defrag: score 12"
                            << QString() << 0.0;
    // Both the action and the mount may contain blanks, so the line cannot be split at blanks
    // alone: all of "read-only check" is the text and "/media/my disk" the target.
    QTest::newRow("step with blanks") << QByteArray("@step 2 7 read-only check /media/my disk") << int(Kind::Step)
                                      << "read-only check"
                                      << "/media/my disk" << 2.0;
    // The doubled backslash is one in the line itself. The target keeps the four characters \012
    // as they came and is not turned into a line break.
    QTest::newRow("step, escaped target")
        << QByteArray("@step 1 1 error record /mnt/a\\012b") << int(Kind::Step) << "error record"
        << "/mnt/a\\012b" << 1.0;
    QTest::newRow("percent") << QByteArray("@percent 42.5") << int(Kind::Percent) << QString() << QString() << 42.5;
    // A percentage past the end is cut to 100 rather than ignored, unlike a files line past its
    // total.
    QTest::newRow("percent above 100") << QByteArray("@percent 140") << int(Kind::Percent) << QString() << QString()
                                       << 100.0;
    QTest::newRow("busy") << QByteArray("@busy") << int(Kind::Busy) << QString() << QString() << 0.0;
    QTest::newRow("exit") << QByteArray("@exit 64") << int(Kind::Exit) << QString() << QString() << 64.0;
    QTest::newRow("bad exit") << QByteArray("@exit soon") << int(Kind::Ignored) << QString() << QString() << 0.0;
    QTest::newRow("bad step") << QByteArray("@step one 2 trim /x") << int(Kind::Ignored) << QString() << QString()
                              << 0.0;
    // An event the parser does not know is ignored, not shown as report text, so an engine may
    // send new ones.
    QTest::newRow("unknown event") << QByteArray("@eta 30") << int(Kind::Ignored) << QString() << QString() << 0.0;
    QTest::newRow("files") << QByteArray("@files 17 60") << int(Kind::Files) << QString() << QString() << 17.0;
    QTest::newRow("files past their total") << QByteArray("@files 61 60") << int(Kind::Ignored) << QString()
                                            << QString() << 0.0;
    QTest::newRow("files without a total") << QByteArray("@files 3") << int(Kind::Ignored) << QString() << QString()
                                           << 0.0;
}

void TestEngineLines::parsesEachKind() {
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, target);
    QFETCH(double, number);
    const EngineLine parsed = parseEngineLine(line);
    QCOMPARE(int(parsed.kind), kind);
    // For an ignored line only the kind is settled; its other fields are left unchecked.
    if (kind == int(Kind::Ignored)) return;
    QCOMPARE(parsed.text, text);
    QCOMPARE(parsed.target, target);
    if (kind == int(Kind::Step)) QCOMPARE(double(parsed.index), number);
    if (kind == int(Kind::Files)) {
        QCOMPARE(double(parsed.index), number);
        // The total has no column of its own, so a new files row that is accepted has to use 60 or
        // this needs one.
        QCOMPARE(parsed.count, 60);
    }
    if (kind == int(Kind::Percent)) QCOMPARE(parsed.percent, number);
    if (kind == int(Kind::Exit)) QCOMPARE(double(parsed.exitCode), number);
}

void TestEngineLines::splitsLinesAcrossReads() {
    LineSplitter splitter;
    // Without a line break nothing is handed out yet; "tr" waits for the "im" of the next read.
    QCOMPARE(splitter.add("@step 1 2 tr"), QList<QByteArray>());
    QCOMPARE(splitter.add("im /x\n@percent 5\n@per"), QList<QByteArray>({"@step 1 2 trim /x", "@percent 5"}));
    // The end of the output also ends a last line without a line break. That empties the splitter,
    // so a second finish gives nothing.
    QCOMPARE(splitter.finish(), QList<QByteArray>({"@per"}));
    QCOMPARE(splitter.finish(), QList<QByteArray>());
}

// The last run's report stays in the runtime folder: until the engine of this
// run has truncated and written it, nothing of it is read.
void TestEngineLines::readsOnlyThisRunsReport() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/check.log";
    // The old report ends with an exit event: if it were read, the new run would seem to have
    // ended already.
    QVERIFY(writeFile(path, "/old: trim done (1 bytes)\n@exit 0\n"));
    QThread::msleep(20);
    ReportTail tail(path);
    // The state of the old file has to be taken before the engine starts writing, as it is what
    // tells the old report from the new one.
    tail.remember();
    QCOMPARE(tail.poll(), QList<QByteArray>());
    QCOMPARE(tail.finish(), QList<QByteArray>());
    // Even finish gives nothing while the file is untouched, and fresh stays false, so a caller
    // can tell that this run wrote no report.
    QVERIFY(!tail.fresh());

    // As the engine does: truncated, then written line by line.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
    QVERIFY(fd >= 0);
    // The 28 bytes are one whole line of 20 with its line break and the first 8 of the next. They
    // are fewer than the 34 of the old report, so the file is shorter than it was when remembered.
    QVERIFY(::write(fd, "@step 1 1 trim /new\n/new: tr", 28) == 28);
    // The unfinished "/new: tr" is held back until its rest arrives.
    QCOMPARE(tail.poll(), QList<QByteArray>({"@step 1 1 trim /new"}));
    QVERIFY(tail.fresh());
    QVERIFY(::write(fd, "im done (2 bytes)\n@exit 1", 25) == 25);
    ::close(fd);
    // The held piece is joined with the new bytes, and "@exit 1" is handed out although no line
    // break follows it.
    QCOMPARE(tail.finish(), QList<QByteArray>({"/new: trim done (2 bytes)", "@exit 1"}));
}

QTEST_GUILESS_MAIN(TestEngineLines)
#include "test_engine_lines.moc"
