// The tool runner on its own: argument vectors reach the tool untouched, its
// lines are read as they come, and the deadline, the stop request and the
// grace before SIGKILL end it as they should.

#include "kernel/ToolRunner.h"
#include "steps/StepResults.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

using namespace disks;

Q_DECLARE_METATYPE(disks::StopReason)

namespace {

void onChildEnd(int) {}

}  // namespace

class TestToolRunner : public QObject {
    Q_OBJECT

private slots:
    void argumentsReachTheToolUntouched() {
        ToolRun run;
        run.argv = {"echo", "start", "--help", "a b", "`touch pwned`", "$(id)", "new\nline", "--", ";|&"};
        const ToolResult result = runTool(run);
        QVERIFY(result.exitedWith(0));
        QCOMPARE(result.lines.size(), size_t(2));
        QCOMPARE(result.lines[0], std::string("start --help a b `touch pwned` $(id) new"));
        QCOMPARE(result.lines[1], std::string("line -- ;|&"));
        QVERIFY(!QFile::exists("pwned"));
    }

    void linesEndAtNewlineAndCarriageReturn() {
        ToolRun run;
        run.argv = {"printf", "first\\r 50%%\\rsecond\\n\\ncrlf\\r\\nlast without newline"};
        std::vector<std::string> seen;
        run.onLine = [&seen](const std::string& line) { seen.push_back(line); };
        const ToolResult result = runTool(run);
        QVERIFY(result.exitedWith(0));
        const std::vector<std::string> expected = {"first", " 50%", "second", "", "crlf", "last without newline"};
        QCOMPARE(seen, expected);
        QCOMPARE(result.lines, expected);
    }

    // A tool that writes without end fills no memory: its last lines are kept,
    // every line still reaches onLine, and no line grows past its bound.
    void keptLinesAreBounded() {
        ToolRun run;
        run.argv = {"seq", "1", "20000"};
        std::size_t seen = 0;
        run.onLine = [&seen](const std::string&) { ++seen; };
        const ToolResult result = runTool(run);
        QVERIFY(result.exitedWith(0));
        QCOMPARE(seen, std::size_t(20000));
        QCOMPARE(result.lines.size(), kKeptToolLines);
        QCOMPARE(result.lines.back(), std::string("20000"));
        QCOMPARE(result.lines.front(), std::to_string(20000 - kKeptToolLines + 1));

        ToolRun longLine;
        longLine.argv = {"head", "-c", "100000", "/dev/zero"};
        const ToolResult one = runTool(longLine);
        QVERIFY(one.exitedWith(0));
        QCOMPARE(one.lines.size(), size_t(1));
        QCOMPARE(one.lines.front().size(), kLongestToolLine);
    }

    void exitCodeAndMissingTool() {
        ToolRun failing;
        failing.argv = {"false"};
        const ToolResult failed = runTool(failing);
        QVERIFY(failed.started);
        QCOMPARE(failed.exitCode, 1);
        QCOMPARE(failureText(failed), std::string("exit code 1"));

        ToolRun missing;
        missing.argv = {"no-such-tool-anywhere"};
        const ToolResult none = runTool(missing);
        QVERIFY(!none.started);
        QVERIFY(failureText(none).find("not installed") != std::string::npos);

        // Only the system folders are searched, never a path or PATH.
        QVERIFY(findTool("../bin/sh").empty());
        QVERIFY(findTool("/bin/sh").empty());
        QVERIFY(!findTool("sh").empty());
    }

    // A tool is reaped as it ends, not at the runner's next look: a run that
    // starts many short tools costs their own time and no more. This one
    // closes its output first, as every tool does a moment before it ends.
    void aToolIsSeenToEndAsItEnds() {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 10; ++i) {
            ToolRun run;
            run.argv = {"sh", "-c", "exec >&- 2>&-; sleep 0.05; exit 3"};
            QCOMPARE(runTool(run).exitCode, 3);
        }
        QVERIFY2(timer.elapsed() >= 500 && timer.elapsed() < 850,
                 qPrintable(QString("10 tools of 50 ms took %1 ms").arg(timer.elapsed())));
    }

    // A parent that ignores SIGCHLD (inherited across exec) would make the
    // kernel reap the tool at once: the start undoes it, and the tool's exit
    // is read. Where the kernel reaps it all the same (a handler of the
    // program's own with SA_NOCLDWAIT), the wait ends, the tool's lines are
    // read, and the result says in words, in either form of a failed step's
    // line, that how it ended is not known.
    void aToolReapedByTheKernelStillEnds_data() {
        QTest::addColumn<bool>("ownHandler");
        QTest::newRow("SIGCHLD ignored") << false;
        QTest::newRow("a handler of its own, with SA_NOCLDWAIT") << true;
    }
    void aToolReapedByTheKernelStillEnds() {
        QFETCH(bool, ownHandler);
        struct sigaction asked {
        }, before{};
        asked.sa_handler = ownHandler ? onChildEnd : SIG_IGN;
        asked.sa_flags = ownHandler ? SA_NOCLDWAIT : 0;
        QCOMPARE(::sigaction(SIGCHLD, &asked, &before), 0);
        ToolRun run;
        run.argv = {"sh", "-c", "echo said; sleep 0.2; exit 3"};
        QElapsedTimer clock;
        clock.start();
        const ToolResult result = runTool(run);
        ::sigaction(SIGCHLD, &before, nullptr);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(result.started);
        QCOMPARE(result.lines, std::vector<std::string>{"said"});
        if (!ownHandler) {
            QVERIFY(result.exitedWith(3));
            QCOMPARE(failureText(result), std::string("said; exit code 3"));
            return;
        }
        QVERIFY(!result.exitedWith(0));
        QVERIFY2(failureText(result).find("its end could not be learnt") != std::string::npos,
                 failureText(result).c_str());
        const StepResult failed = failedResultWithoutNames(result);
        QCOMPARE(failed.outcome, Outcome::Failed);
        QVERIFY2(failed.text.find("sh failed, its end could not be learnt") == 0, failed.text.c_str());
    }

    void deadlineEndsTheTool() {
        ToolRun run;
        run.argv = {"sleep", "30"};
        run.deadline = Clock::now() + std::chrono::milliseconds(300);
        QElapsedTimer timer;
        timer.start();
        const ToolResult result = runTool(run);
        QVERIFY(timer.elapsed() < 3000);
        QCOMPARE(result.stopped, StopReason::Deadline);
        QCOMPARE(result.signal, SIGTERM);
    }

    void stopRequestUsesTheToolsOwnWayToEnd() {
        ToolRun run;
        run.argv = {"sleep", "30"};
        bool asked = false;
        int calls = 0;
        run.shouldStop = [&calls] { return ++calls > 3 ? StopReason::Signal : StopReason::None; };
        // Nothing is sent: the tool is left to the grace, then killed.
        run.askToEnd = [&asked] { asked = true; };
        run.grace = std::chrono::milliseconds(400);
        QElapsedTimer timer;
        timer.start();
        const ToolResult result = runTool(run);
        QVERIFY(asked);
        QCOMPARE(result.stopped, StopReason::Signal);
        QCOMPARE(result.signal, SIGKILL);
        QVERIFY(timer.elapsed() >= 400 && timer.elapsed() < 5000);
    }

    void aToolIgnoringSigtermIsKilledAfterTheGrace() {
        ToolRun run;
        run.argv = {"sh", "-c", "trap '' TERM; echo ready; while :; do :; done"};
        run.deadline = Clock::now() + std::chrono::milliseconds(200);
        run.grace = std::chrono::milliseconds(500);
        const ToolResult result = runTool(run);
        QCOMPARE(result.stopped, StopReason::Deadline);
        QCOMPARE(result.signal, SIGKILL);
        QCOMPARE(result.lines, std::vector<std::string>{"ready"});
    }

    void noDescriptorButTheStandardOnesReachesTheTool() {
        QTemporaryFile file;
        QVERIFY(file.open());
        const int leaked = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);  // no O_CLOEXEC
        QVERIFY(leaked > 2);
        ToolRun run;
        run.argv = {"ls", "/proc/self/fd"};
        const ToolResult result = runTool(run);
        ::close(leaked);
        QVERIFY(result.exitedWith(0));
        // 0, 1, 2 and the folder ls itself has open.
        QVERIFY2(result.lines.size() <= 4, std::to_string(result.lines.size()).c_str());
        for (const std::string& line : result.lines) QVERIFY(std::stoi(line) <= 3);
    }

    // A probe or a cancel has an end of its own, whatever the tool does: one
    // that hangs is ended at the bound, one that ignores SIGTERM is killed
    // after the grace, and a missing one is told as not started; none leaves
    // a descriptor open.
    void quickToolEndsByItsBound_data() {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<StopReason>("stopped");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<int>("belowMs");
        const int grace = static_cast<int>(kEndGrace.count());
        QTest::newRow("answers") << QStringList{"sh", "-c", "echo reflink=1"} << 5000 << true << 0 << 0
                                 << StopReason::None << QStringList{"reflink=1"} << 0 << 2000;
        QTest::newRow("fails") << QStringList{"sh", "-c", "echo 'dumpe2fs: Bad magic number' >&2; exit 8"} << 5000
                               << true << 8 << 0 << StopReason::None << QStringList{"dumpe2fs: Bad magic number"} << 0
                               << 2000;
        QTest::newRow("hangs") << QStringList{"sleep", "30"} << 300 << true << -1 << SIGTERM << StopReason::Deadline
                               << QStringList{} << 300 << 2500;
        QTest::newRow("hangs, deaf to SIGTERM")
            << QStringList{"sh", "-c", "trap '' TERM; echo ready; while :; do :; done"} << 300 << true << -1 << SIGKILL
            << StopReason::Deadline << QStringList{"ready"} << 300 + grace << 300 + grace + 2500;
        QTest::newRow("missing") << QStringList{"no-such-tool-anywhere"} << 5000 << false << -1 << 0 << StopReason::None
                                 << QStringList{} << 0 << 1000;
    }

    void quickToolEndsByItsBound() {
        QFETCH(QStringList, argv);
        QFETCH(int, limitMs);
        QFETCH(bool, started);
        QFETCH(int, exitCode);
        QFETCH(int, signal);
        QFETCH(StopReason, stopped);
        QFETCH(QStringList, lines);
        QFETCH(int, atLeastMs);
        QFETCH(int, belowMs);
        std::vector<std::string> words;
        for (const QString& word : argv) words.push_back(word.toStdString());
        const auto before = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
        QElapsedTimer timer;
        timer.start();
        const ToolResult result = runQuickTool(words, std::chrono::milliseconds(limitMs));
        const qint64 took = timer.elapsed();
        // Its pipe and its process handle are closed, however it ended.
        QCOMPARE(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}), before);
        QVERIFY2(took >= atLeastMs && took < belowMs, qPrintable(QString("took %1 ms").arg(took)));
        QCOMPARE(result.started, started);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.signal, signal);
        QCOMPARE(result.stopped, stopped);
        std::vector<std::string> expected;
        for (const QString& line : lines) expected.push_back(line.toStdString());
        QCOMPARE(result.lines, expected);
        if (!started) QVERIFY(failureText(result).find("not installed") != std::string::npos);
    }

    void theToolGetsTheCLocaleAndAFixedPath() {
        ToolRun run;
        run.argv = {"env"};
        const ToolResult result = runTool(run);
        QVERIFY(result.exitedWith(0));
        const std::vector<std::string> expected = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
        QCOMPARE(result.lines, expected);
    }
};

QTEST_GUILESS_MAIN(TestToolRunner)
#include "test_tool_runner.moc"
