// The tool launcher: DOS command lines split and resolved in the drive
// folders, started without a shell, waited for, exit codes back.
#include "ExecCmd.h"
#include "RunnerServices.h"
#include "TempEnvironment.h"
#include "platform/CommandLine.h"
#include "platform/DosPath.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>

// Tests the path of a DOS command line from text to exit code: splitCommandLine cuts it into
// words, resolveDosProgram looks up the first word below a data root's Tidewick/drives/c, and
// runCommandLine starts that file, waits, and returns its exit code, or no value when nothing
// could be started. Lookup and link tests build a temporary root of their own. The others that run
// tools share env_, so what one slot installs there is still present for later slots and rows. Two
// tests also call RunnerServices().ExecCmd, which takes no roots and must reach the same tools.
class TestExecCmd : public QObject {
    Q_OBJECT
private slots:
    void splitsAsWindowsDoes_data();
    void splitsAsWindowsDoes();
    void resolvesInTheDriveFolders_data();
    void resolvesInTheDriveFolders();
    void neverLeavesTheDriveFolder();
    void followsAToolsLink_data();
    void followsAToolsLink();
    void userFolderBeforeSystemFolders();
    void exitCodeComesBack_data();
    void exitCodeComesBack();
    void argumentsArriveExactly();
    void notStartableGivesMinusOneAtOnce_data();
    void notStartableGivesMinusOneAtOnce();
    void onlyStandardHandlesReachTheTool();
    void callsNeverOverlap();

private:
    // Order matters: the user's data folder comes first, so a tool there hides one of the same
    // name in the system folder.
    QStringList roots() const { return {env_.dataHome(), env_.systemData()}; }
    // One object serves the whole run, and rows of a data-driven test reuse it too. Slots install
    // tools under different names so that they don't meet each other's scripts.
    TempEnvironment env_;
};

void TestExecCmd::splitsAsWindowsDoes_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("scan") << "C:\\WINDOWS\\SCANDSKW.EXE /A /N" << QStringList{"C:\\WINDOWS\\SCANDSKW.EXE", "/A", "/N"};
    QTest::newRow("trailing blank") << "C:\\WINDOWS\\DEFRAG.EXE /ALL /U /NOPROMPT "
                                    << QStringList{"C:\\WINDOWS\\DEFRAG.EXE", "/ALL", "/U", "/NOPROMPT"};
    // Runs of blanks count as one separator, and leading or trailing ones add no empty word.
    QTest::newRow("several blanks and a tab") << "  a   b\tc " << QStringList{"a", "b", "c"};
    QTest::newRow("quotes group") << "\"C:\\Program Files\\x.exe\" \"one two\" three"
                                  << QStringList{"C:\\Program Files\\x.exe", "one two", "three"};
    // Quotes may open and close in the middle of a word: they are dropped and only protect the
    // blank, so a"b c"d is the single word ab cd.
    QTest::newRow("quotes inside a word") << "a\"b c\"d" << QStringList{"ab cd"};
    // A quoted nothing is still a word, unlike the nothing between two blanks.
    QTest::newRow("empty quotes") << "a \"\" b" << QStringList{"a", "", "b"};
    // Without a closing quote the word runs to the end of the line, blanks included.
    QTest::newRow("unclosed quote") << "a \"b c" << QStringList{"a", "b c"};
    // No words at all, not one empty word; a launch of such a line has no program to look up.
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("blanks only") << "   " << QStringList{};
}

void TestExecCmd::splitsAsWindowsDoes() {
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QCOMPARE(splitCommandLine(line), words);
}

// "installed" is the path on disk below drives/c, "dosPath" is what is asked for. Where the two
// differ only in case the tool must be found.
void TestExecCmd::resolvesInTheDriveFolders_data() {
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("dosPath");
    QTest::addColumn<bool>("found");
    QTest::newRow("same case") << "WINDOWS/DEFRAG.EXE"
                               << "C:\\WINDOWS\\DEFRAG.EXE" << true;
    QTest::newRow("lower case on disk") << "windows/defrag.exe"
                                        << "C:\\WINDOWS\\DEFRAG.EXE" << true;
    QTest::newRow("mixed case asked") << "windows/defrag.exe"
                                      << "c:\\WinDows\\Defrag.Exe" << true;
    QTest::newRow("other drive") << "windows/defrag.exe"
                                 << "D:\\WINDOWS\\DEFRAG.EXE" << false;
    QTest::newRow("other name") << "windows/defrag.exe"
                                << "C:\\WINDOWS\\SCANDSKW.EXE" << false;
    QTest::newRow("no drive") << "windows/defrag.exe"
                              << "WINDOWS\\DEFRAG.EXE" << false;
    // Without a backslash after the colon the path depends on a current folder of the drive, so it
    // is refused although the file exists.
    QTest::newRow("relative after the drive") << "windows/defrag.exe"
                                              << "C:WINDOWS\\DEFRAG.EXE" << false;
    QTest::newRow("double separator") << "windows/defrag.exe"
                                      << "C:\\WINDOWS\\\\DEFRAG.EXE" << false;
    // Taken literally this leads back to the installed file; it is refused because ".." is not
    // accepted as a step, wherever it would end.
    QTest::newRow("dot dot") << "windows/defrag.exe"
                             << "C:\\WINDOWS\\..\\WINDOWS\\DEFRAG.EXE" << false;
    // Only the backslash separates folders. A slash within a step is refused instead of being
    // passed on to the file system, where it would separate too.
    QTest::newRow("slash inside") << "windows/defrag.exe"
                                  << "C:\\WINDOWS/DEFRAG.EXE" << false;
}

void TestExecCmd::resolvesInTheDriveFolders() {
    QFETCH(QString, installed);
    QFETCH(QString, dosPath);
    QFETCH(bool, found);
    QTemporaryDir root;
    const QString tool = root.path() + "/Tidewick/drives/c/" + installed;
    // No mkpath comes before this, so the test relies on writeFile making the missing parent
    // folders.
    QVERIFY(writeFile(tool, "#!/bin/sh\n"));
    // The run bit is needed even for a lookup: a file without it does not resolve, as plain.exe
    // shows in the next test.
    QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner));
    const QString resolved = resolveDosProgram(dosPath, {root.path()});
    QCOMPARE(resolved.isEmpty(), !found);
    // Canonical paths are compared so that a link somewhere in the temporary folder's own path
    // makes no difference.
    if (found) QCOMPARE(QFileInfo(resolved).canonicalFilePath(), QFileInfo(tool).canonicalFilePath());
}

// The refused paths lead to things that exist, so an empty result comes from the rule and not from
// a missing file. For example, the three ".." of the shortest climb go from c through drives and
// Tidewick to the root, where outside.exe lies ready to run.
void TestExecCmd::neverLeavesTheDriveFolder() {
    QTemporaryDir root;
    const QString drive = root.path() + "/Tidewick/drives/c";
    QVERIFY(QDir().mkpath(drive + "/windows"));
    const QString outside = root.path() + "/outside.exe";
    QVERIFY(writeFile(outside, "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(outside, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkpath(root.path() + "/elsewhere"));
    // A last step that links to an outside program is allowed by itself, so AWAY\TOOL.EXE must be
    // refused for its folder, which leaves the drive.
    QVERIFY(QFile::link(outside, root.path() + "/elsewhere/tool.exe"));
    QVERIFY(QFile::link(root.path(), drive + "/up"));
    QVERIFY(QFile::link(root.path() + "/elsewhere", drive + "/windows/away"));
    // The link itself would be followed, but it ends at a device, not a regular file.
    QVERIFY(QFile::link("/dev/null", drive + "/windows/null.exe"));
    QVERIFY(QDir().mkpath(drive + "/windows/folder.exe"));
    QVERIFY(writeFile(drive + "/windows/plain.exe", "#!/bin/sh\n"));  // no run bit
    QVERIFY(QFile::setPermissions(drive + "/windows/plain.exe", QFile::ReadOwner | QFile::WriteOwner));

    // A folder on the way that leads out, "..", or a file that is no program.
    for (const char* path : {"C:\\UP\\OUTSIDE.EXE", "C:\\WINDOWS\\AWAY\\TOOL.EXE", "C:\\WINDOWS\\NULL.EXE",
                             "C:\\WINDOWS\\FOLDER.EXE", "C:\\WINDOWS\\PLAIN.EXE", "C:\\..\\..\\..\\outside.exe",
                             "C:\\WINDOWS\\..\\..\\..\\..\\outside.exe", "C:\\/outside.exe"})
        QVERIFY2(resolveDosProgram(path, {root.path()}).isEmpty(), path);
    // Links that stay inside the drive folder are fine, to a program or to a folder.
    QVERIFY(writeFile(drive + "/real.exe", "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(drive + "/real.exe", QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QFile::link(drive + "/real.exe", drive + "/windows/inner.exe"));
    QVERIFY(!resolveDosProgram("C:\\WINDOWS\\INNER.EXE", {root.path()}).isEmpty());
    QVERIFY(writeFile(drive + "/real/real.exe", "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(drive + "/real/real.exe", QFile::ReadOwner | QFile::ExeOwner));
    // The same inside rule for a folder on the way: this link stays below the drive, unlike "up"
    // and "away".
    QVERIFY(QFile::link(drive + "/real", drive + "/windows/inner"));
    QVERIFY(!resolveDosProgram("C:\\WINDOWS\\INNER\\REAL.EXE", {root.path()}).isEmpty());
}

// A tool is installed in a drive folder as a link to its program, wherever
// that lies; the link is followed when it leads to an executable regular file.
void TestExecCmd::followsAToolsLink_data() {
    QTest::addColumn<QString>("target");  // relative to the test's root; "" is the program
    QTest::addColumn<bool>("relative");
    QTest::addColumn<bool>("found");
    QTest::newRow("absolute link to a program outside") << "lib/tool" << false << true;
    QTest::newRow("relative link to a program outside") << "lib/tool" << true << true;
    // Two links in a row, tool-link and then tool, must both be followed before the file is
    // judged.
    QTest::newRow("link to a link to a program") << "lib/tool-link" << false << true;
    QTest::newRow("link to a file without the run bit") << "lib/notes" << false << false;
    // Folders normally carry execute bits, so checking the run bit alone would let this one
    // through.
    QTest::newRow("link to a folder") << "lib" << false << false;
    QTest::newRow("link to nothing") << "lib/gone" << false << false;
}

// The lib folder lies beside share, the only root handed over, so each target is outside the drive
// folder. Exit code 7 shows that the linked program is the one that ran.
void TestExecCmd::followsAToolsLink() {
    QFETCH(QString, target);
    QFETCH(bool, relative);
    QFETCH(bool, found);
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/lib/tool", "#!/bin/sh\nexit 7\n"));
    QVERIFY(QFile::setPermissions(root.path() + "/lib/tool", QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QFile::link(root.path() + "/lib/tool", root.path() + "/lib/tool-link"));
    QVERIFY(writeFile(root.path() + "/lib/notes", "text"));
    const QString windows = root.path() + "/share/Tidewick/drives/c/windows";
    QVERIFY(QDir().mkpath(windows));
    const QString link = windows + "/defrag.exe";
    // A relative link is read from the folder that holds it, so the path is worked out from
    // windows: five steps up and down again, ../../../../../lib/tool.
    const QString pointsTo =
        relative ? QDir(windows).relativeFilePath(root.path() + '/' + target) : root.path() + '/' + target;
    QVERIFY(QFile::link(pointsTo, link));

    const QStringList roots{root.path() + "/share"};
    const QString resolved = resolveDosProgram("C:\\WINDOWS\\DEFRAG.EXE", roots);
    QCOMPARE(resolved.isEmpty(), !found);
    if (!found) {
        // An unresolved program must give no value, which callers can tell apart from any exit
        // code.
        QVERIFY(!runCommandLine("C:\\WINDOWS\\DEFRAG.EXE /ALL", roots));
        return;
    }
    QCOMPARE(resolved, link);  // the tool starts under its name in the drive folder
    QCOMPARE(runCommandLine("C:\\WINDOWS\\DEFRAG.EXE /ALL", roots), std::optional<int>(7));
}

// The same command line gives 2 while only the system folder has the tool, and 1 once the user's
// folder has it too. The last call checks that the default roots keep that order.
void TestExecCmd::userFolderBeforeSystemFolders() {
    const QString system = env_.systemData() + "/Tidewick/drives/c/tools/which.exe";
    QVERIFY(writeFile(system, "#!/bin/sh\nexit 2\n"));
    QVERIFY(QFile::setPermissions(system, QFile::ReadOwner | QFile::ExeOwner));
    QCOMPARE(runCommandLine("C:\\TOOLS\\WHICH.EXE", roots()), std::optional<int>(2));
    env_.installTool("tools/which.exe", "exit 1");
    QCOMPARE(runCommandLine("C:\\TOOLS\\WHICH.EXE", roots()), std::optional<int>(1));
    QCOMPARE(runCommandLine("C:\\TOOLS\\WHICH.EXE", defaultDataRoots()), std::optional<int>(1));
}

void TestExecCmd::exitCodeComesBack_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    // The runner's own parent left SIGCHLD ignored, which goes with the exec:
    // the kernel would reap the tool and throw its exit code away.
    QTest::addColumn<bool>("sigchldIgnored");
    QTest::newRow("0") << "exit 0" << 0 << false;
    QTest::newRow("3") << "exit 3" << 3 << false;
    QTest::newRow("255") << "exit 255" << 255 << false;
    // Death by a signal is reported the way a shell does, as 128 plus the signal number: 137 for
    // SIGKILL.
    QTest::newRow("killed by a signal") << "kill -KILL $$" << 128 + 9 << false;
    QTest::newRow("3, SIGCHLD ignored") << "exit 3" << 3 << true;
}

void TestExecCmd::exitCodeComesBack() {
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(bool, sigchldIgnored);
    env_.installTool("WINDOWS/CODE.EXE", script);
    struct sigaction ignore {
    }, before{};
    // The default is set explicitly in the other rows, so a SIGCHLD setting inherited by the test
    // program itself cannot change their outcome.
    ignore.sa_handler = sigchldIgnored ? SIG_IGN : SIG_DFL;
    QCOMPARE(::sigaction(SIGCHLD, &ignore, &before), 0);
    const std::optional<int> direct = runCommandLine("C:\\WINDOWS\\CODE.EXE /X", roots());
    // Set once more so that the second launch starts from the same disposition, whatever the first
    // one left behind.
    QCOMPARE(::sigaction(SIGCHLD, &ignore, nullptr), 0);
    const int throughServices = RunnerServices().ExecCmd("C:\\WINDOWS\\CODE.EXE /X");
    ::sigaction(SIGCHLD, &before, nullptr);
    // Compared only after the old disposition is back: a failing QCOMPARE leaves the function at
    // once and would otherwise carry the row's setting into later tests.
    QCOMPARE(direct, std::optional<int>(exitCode));
    QCOMPARE(throughServices, exitCode);
}

void TestExecCmd::argumentsArriveExactly() {
    const QString log = env_.home() + "/args.log";
    // Brackets and one line per argument make borders visible: an empty argument would show as []
    // and a split one as two lines.
    env_.installTool("WINDOWS/ARGS.EXE", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + log + "'");
    // The trailing blank must not become a fifth, empty argument.
    QCOMPARE(runCommandLine("C:\\WINDOWS\\ARGS.EXE /ALL /Q /DETAILS /NOPROMPT ", roots()), std::optional<int>(0));
    QCOMPARE(readFile(log), QByteArray("[/ALL]\n[/Q]\n[/DETAILS]\n[/NOPROMPT]\n"));
    // No shell ever sees the line: its special characters arrive as they are.
    QCOMPARE(runCommandLine("C:\\WINDOWS\\ARGS.EXE $HOME ;true `x` \"a b\" *", roots()), std::optional<int>(0));
    QCOMPARE(readFile(log), QByteArray("[$HOME]\n[;true]\n[`x`]\n[a b]\n[*]\n"));
}

void TestExecCmd::notStartableGivesMinusOneAtOnce_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::newRow("no such program") << "C:\\WINDOWS\\NOWHERE.EXE /A";
    QTest::newRow("a folder") << "C:\\WINDOWS";
    QTest::newRow("not executable") << "C:\\WINDOWS\\README.TXT";
    // This one passes the lookup, being a regular file with the run bit, and fails only when the
    // system tries to execute it.
    QTest::newRow("not a valid program file") << "C:\\WINDOWS\\BROKEN.EXE";
    QTest::newRow("empty line") << "";
}

void TestExecCmd::notStartableGivesMinusOneAtOnce() {
    QFETCH(QString, commandLine);
    QVERIFY(writeFile(env_.driveC() + "/WINDOWS/README.TXT", "text"));
    // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
    // The length 12 is that byte plus the 11 characters after it.
    QVERIFY(writeFile(env_.driveC() + "/WINDOWS/BROKEN.EXE", QByteArray("\x7f"
                                                                        "ELF garbage",
                                                                        12)));
    QVERIFY(QFile::setPermissions(env_.driveC() + "/WINDOWS/BROKEN.EXE", QFile::ReadOwner | QFile::ExeOwner));
    const auto openDescriptors = [] {
        return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size();
    };
    // Counted after the files are written and compared with the same count later, so descriptors
    // the test program already holds don't matter.
    const qsizetype before = openDescriptors();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!runCommandLine(commandLine, roots()));
    // The runner's ExecCmd makes that -1.
    QCOMPARE(RunnerServices().ExecCmd(commandLine), -1);
    // The limit covers both launches together, so neither may wait for a timeout.
    QVERIFY(clock.elapsed() < 200);
    // Nothing left behind: no descriptor, no child to reap.
    QCOMPARE(openDescriptors(), before);
    // Cleared so that an ECHILD left from an earlier call cannot satisfy the check below.
    errno = 0;
    // With WNOHANG, waitpid gives 0 for a child still running and a process id for one not yet
    // reaped; -1 with ECHILD means there is no child at all.
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
}

void TestExecCmd::onlyStandardHandlesReachTheTool() {
    // An inheritable descriptor of ours, as a library might hold one.
    const int held = ::open(QFile::encodeName(env_.home() + "/held-open").constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(held >= 0);
    const QString log = env_.home() + "/fds.log";
    // With exec, ls takes the shell's place, so /proc/self is ls itself and the list shows what
    // the tool was given.
    env_.installTool("WINDOWS/FDS.EXE", "exec ls /proc/self/fd > '" + log + "'");
    QCOMPARE(runCommandLine("C:\\WINDOWS\\FDS.EXE", roots()), std::optional<int>(0));
    // 0, 1, 2, and the one ls opened to read the folder.
    QStringList fds = QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts);
    fds.sort();
    ::close(held);
    // A leaked descriptor would make five entries: 0, 1, 2, the leaked one and the one ls opens.
    // The fourth number is left open because it may vary.
    QVERIFY2(fds.size() <= 4 && fds.mid(0, 3) == (QStringList{"0", "1", "2"}), qPrintable(fds.join(' ')));
}

// Both tools append to one log, so its line order shows the order of running: had the first call
// returned early, "fast" could land before "slow-end".
void TestExecCmd::callsNeverOverlap() {
    const QString log = env_.home() + "/order.log";
    env_.installTool("WINDOWS/SLOW.EXE", "echo slow-start >> '" + log + "'; sleep 0.3; echo slow-end >> '" + log + "'");
    env_.installTool("WINDOWS/FAST.EXE", "echo fast >> '" + log + "'");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runCommandLine("C:\\WINDOWS\\SLOW.EXE", roots()), std::optional<int>(0));
    QVERIFY(clock.elapsed() >= 300);  // waited for the tool's end
    QCOMPARE(runCommandLine("C:\\WINDOWS\\FAST.EXE", roots()), std::optional<int>(0));
    QCOMPARE(readFile(log), QByteArray("slow-start\nslow-end\nfast\n"));
}

// The guiless main makes a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestExecCmd)
#include "test_exec_cmd.moc"
