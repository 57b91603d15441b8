// The engine's command line: what it refuses before doing anything, and who
// may run it.

#include "EngineProcess.h"
#include "OtherUserStage.h"
#include "TempEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the engine as the other user (the test itself may be root); gives its
// exit code. `program` must be a staged copy (OtherUserStage): the build
// folder may be out of that user's reach.
int runAsNobody(const QString& engineCopy, const std::vector<std::string>& arguments, const QString& stdoutFile) {
    // Both paths are encoded before the fork, so the child finds finished byte strings in its copy
    // of the memory, and they stay valid until the exec.
    const QByteArray program = QFile::encodeName(engineCopy);
    const QByteArray output = QFile::encodeName(stdoutFile);
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups go first and the user last: once setuid has given up root, setgroups and setgid
        // would be refused. A test that is not root skips this and runs the engine as its own
        // user. Code 99 marks a failed change.
        if (::getuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(OtherGroupId) != 0 || ::setuid(OtherUserId) != 0))
            ::_exit(99);
        // Opened after the change of user, so the folder must already let that user create files.
        // O_TRUNC makes each run replace the last one's output, so the file holds only the latest
        // run's.
        const int out = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(out, 1);
        ::dup2(devNull, 2);
        // The first word is the program itself, as a command line's is by custom. The casts are
        // needed because execv takes pointers to non-const char; the strings belong to the caller
        // and outlive the call.
        std::vector<char*> argv{const_cast<char*>(program.constData())};
        for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
        // execv finds the end of the list by this null pointer alone.
        argv.push_back(nullptr);
        ::execv(program.constData(), argv.data());
        ::_exit(98);
    }
    int status = 0;
    // An engine ended by a signal gives -1, which no real exit code (0 to 255) can equal, so a
    // crash never passes for a refusal.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    // The child's own 98 (exec failed) and 99 (user not changed) come back here too; the tests
    // expect 0 or 3, so either one fails the comparison.
    return WEXITSTATUS(status);
}

// The mount points of this machine's pseudo filesystems (no device behind
// them, "nodev" in /proc/filesystems), leaving out network and FUSE mounts,
// which the engine names, and any mount point a real filesystem also has.
QStringList pseudoMountPoints() {
    // A line is either "nodev", a tab and a type, or a tab and a type. For "nodev\tproc", dropping
    // five characters and trimming leaves "proc". If the file cannot be read the list stays empty,
    // and so does the result.
    QFile types("/proc/filesystems");
    QStringList nodev;
    if (types.open(QIODevice::ReadOnly))
        for (const QByteArray& line : types.readAll().split('\n'))
            if (line.startsWith("nodev")) nodev << QString::fromUtf8(line.mid(5).trimmed());
    // The kernel marks these network types "nodev" as well, so the mark alone would count them as
    // pseudo. FUSE types are told by their prefix below, which covers "fuse", "fuseblk" and
    // "fuse.sshfs".
    const QStringList named{"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "glusterfs", "9p", "afs"};
    QFile mountinfo("/proc/self/mountinfo");
    QStringList pseudo, real;
    if (mountinfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : mountinfo.readAll().split('\n')) {
            // In "25 30 0:23 / /proc rw shared:5 - proc proc rw" the mount point is field 4 and
            // the dash is field 7, so the type is field 8. The number of fields before the dash
            // varies, hence the search for it.
            const QList<QByteArray> fields = line.split(' ');
            const int dash = int(fields.indexOf("-"));
            // Also drops the empty piece after the last newline, where indexOf gives -1, and keeps
            // both reads below inside the list.
            if (dash < 5 || dash + 1 >= fields.size()) continue;
            const QString target = QString::fromUtf8(fields[4]), type = QString::fromUtf8(fields[dash + 1]);
            if (target.contains('\\')) continue;  // escaped by the kernel: compared elsewhere
            if (nodev.contains(type) && !named.contains(type) && !type.startsWith("fuse"))
                pseudo << target;
            else
                real << target;
        }
    // Done only after the whole table is read, because a real filesystem may be mounted later on
    // the same point, as when an autofs mount is covered by the disk it stands for. A point
    // mounted twice is listed once.
    QStringList only;
    for (const QString& target : pseudo)
        if (!real.contains(target) && !only.contains(target)) only << target;
    return only;
}

}  // namespace

// Each test starts the engine as a process of its own and judges it by exit code, standard output
// and standard error. Qt Test calls a slot once for each row of the slot with the same name and
// "_data".
class TestEngineCommandLine : public QObject {
    Q_OBJECT

private slots:
    // Asked for, the help goes to standard output with every command and
    // option; any call the engine does not take gets the engine's own usage on
    // standard error, after the problem, and exit code 64, nothing done.
    void helpAndUsage_data() {
        // Column names and types must match the QFETCH lines of helpAndUsage, and each row must
        // stream its values in this order.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("firstWords");  // of standard output for 0, of standard error for 64
        const QString usage = "usage: tidewick-disks ";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage;
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage;
        QTest::newRow("help") << QStringList{"help"} << 0 << usage;
        QTest::newRow("--help after an option") << QStringList{"--progress", "--help"} << 0 << usage;
        QTest::newRow("--help after the tool") << QStringList{"defrag", "--help"} << 0 << usage;
        QTest::newRow("-h after status") << QStringList{"status", "-h"} << 0 << usage;
        // With no words there is no problem to name, so standard error begins with the usage
        // itself; the other rows with code 64 begin with the problem.
        QTest::newRow("nothing") << QStringList{} << 64 << usage;
        QTest::newRow("unknown tool") << QStringList{"chkdsk", "/A"} << 64 << "tidewick-disks: unknown command chkdsk";
        QTest::newRow("tool with the stand-in's name")
            << QStringList{"scandskw.exe", "/A", "/N"} << 64 << "tidewick-disks: unknown command scandskw.exe";
        QTest::newRow("help as a switch")
            << QStringList{"scandskw", "help"} << 64 << "tidewick-disks: scandskw: unknown switch or argument help";
        QTest::newRow("unknown switch") << QStringList{"scandskw", "/A", "/N", "/F"} << 64
                                        << "tidewick-disks: scandskw: unknown switch or argument /F";
        QTest::newRow("defrag switch to the check")
            << QStringList{"scandskw", "/ALL"} << 64 << "tidewick-disks: scandskw: unknown switch or argument /ALL";
        // Even a mere plan is refused without /ALL.
        QTest::newRow("defrag without /ALL")
            << QStringList{"defrag", "--plan"} << 64 << "tidewick-disks: defrag: /ALL is needed";
        QTest::newRow("/U with /Q") << QStringList{"defrag", "/ALL", "/U", "/Q"} << 64
                                    << "tidewick-disks: defrag: /U and /Q cannot be given together";
        QTest::newRow("a path") << QStringList{"defrag", "/ALL", "/"} << 64
                                << "tidewick-disks: defrag: unknown switch or argument /";
        QTest::newRow("report without its file")
            << QStringList{"--report"} << 64 << "tidewick-disks: --report needs a file";
        // What stands before the tool and is not a known option is taken for the command, so the
        // message says "command" and not "option".
        QTest::newRow("unknown option") << QStringList{"--verbose", "scandskw", "/A", "/N"} << 64
                                        << "tidewick-disks: unknown command --verbose";
        // The position counts: --progress is accepted ahead of --help in a row above, but after
        // the tool it is one of the tool's arguments and is refused.
        QTest::newRow("option after the tool") << QStringList{"scandskw", "--progress", "/A", "/N"} << 64
                                               << "tidewick-disks: scandskw: unknown switch or argument --progress";
        QTest::newRow("--only without its UUID") << QStringList{"defrag", "/ALL", "--only"} << 64
                                                 << "tidewick-disks: defrag: --only needs UUID=... after it";
        // The option stands before the tool here, yet the expected message still names the tool.
        QTest::newRow("--only with a word that is no UUID")
            << QStringList{"--only", "UUID=zz", "scandskw", "/A"} << 64
            << "tidewick-disks: scandskw: --only UUID=zz: not a filesystem UUID";
        QTest::newRow("status with more")
            << QStringList{"status", "--all"} << 64 << "tidewick-disks: status takes only --json";
    }

    void helpAndUsage() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, firstWords);
        QTemporaryDir dir;
        // No file is ever made at this config path. The text must begin with the answer to the
        // command line, so a complaint about the config coming first would fail the row.
        const EngineRun run = runEngine(dir.filePath("none.conf"), arguments, 20000);
        QCOMPARE(run.exitCode, exitCode);
        const QString text = exitCode == 0 ? run.text() : run.errors;
        // The pattern below accepts a line that starts with "usage: " or with seven spaces, the
        // same width, and lets other words stand between the program's name and the command. The
        // commands are escaped because they hold brackets and bars.
        QVERIFY2(text.startsWith(firstWords), qPrintable(text));
        // The engine's usage, one line per command, whichever was called.
        for (const char* command :
             {"scandskw /A [/N] [--plan]", "defrag /ALL [/U | /Q]", "status [--json]", "map MOUNT", "--help"})
            QVERIFY2(QRegularExpression(QString("(^|\n)(usage: |       )tidewick-disks (\\S+ )*") +
                                        QRegularExpression::escape(command))
                         .match(text)
                         .hasMatch(),
                     qPrintable(command + QString(" is not in:\n") + text));
        QVERIFY2(!text.contains("usage: scandskw.exe") && !text.contains("usage: defrag.exe"), qPrintable(text));
        // The two streams exclude each other: help leaves standard error empty, a refusal leaves
        // standard output empty. An option's line is indented by two to four spaces and needs a
        // word after the option, so neither a bare option nor a seven-space usage line satisfies
        // the pattern.
        if (exitCode == 0) {
            QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors));
            // Every command and option has a line of its own that says what it does.
            for (const char* word :
                 {"scandskw", "defrag", "/U", "/Q", "/DETAILED", "/NOPROMPT", "--plan", "--only UUID=U",
                  "status [--json]", "map MOUNT", "--help, -h, help", "--progress", "--report FILE", "--service"})
                QVERIFY2(QRegularExpression(QString("\n {2,4}") + QRegularExpression::escape(word) + " .*\\w")
                             .match(text)
                             .hasMatch(),
                         qPrintable(word + QString(" has no line in:\n") + text));
        } else {
            QVERIFY(run.lines.isEmpty());
        }
    }

    void notRootIsRefusedAtOnce() {
        OtherUserStage stage;
        // Has to come before the runs, since runAsNobody creates the output file as the other
        // user.
        QVERIFY(stage.letOthersWrite());
        const QString out = stage.filePath("stdout");
        const QString engine = stage.stage(enginePath());
        QVERIFY(!engine.isEmpty());
        // The switches are valid, so code 3 is for the user and not 64 for the usage.
        QCOMPARE(runAsNobody(engine, {"scandskw", "/A", "/N"}, out), 3);
        QCOMPARE(runAsNobody(engine, {"--progress", "defrag", "/ALL", "/U", "/NOPROMPT"}, out), 3);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().isEmpty());
    }

    // The plan of this machine as any user may ask for it (run as nobody: the
    // machine's own config, nothing changed, no probe that needs root): a pseudo
    // filesystem never has a line, and the closing line counts them.
    void thisMachinesPlanNamesNoPseudoFilesystem_data() {
        QTest::addColumn<QStringList>("arguments");
        // The same switches without --plan are refused with 3 in notRootIsRefusedAtOnce; with it
        // the run must give 0.
        QTest::newRow("check") << QStringList{"scandskw", "/A", "/N", "--plan"};
        QTest::newRow("optimiser") << QStringList{"defrag", "/ALL", "/U", "/NOPROMPT", "--plan"};
    }

    void thisMachinesPlanNamesNoPseudoFilesystem() {
        QFETCH(QStringList, arguments);
        // The child inherits this process's mount namespace over the fork, so the engine sees the
        // same mounts as this list.
        const QStringList pseudo = pseudoMountPoints();
        // An empty list would let the loop over the lines pass without comparing anything.
        QVERIFY2(!pseudo.isEmpty(), "this machine has no pseudo filesystem mounted (no /proc?)");
        OtherUserStage stage;
        QVERIFY(stage.letOthersWrite());
        const QString out = stage.filePath("stdout");
        const QString engine = stage.stage(enginePath());
        QVERIFY(!engine.isEmpty());
        std::vector<std::string> words;
        for (const QString& word : arguments) words.push_back(word.toStdString());
        QCOMPARE(runAsNobody(engine, words, out), 0);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Skipping empty parts drops the piece after the final newline, so last() is the closing
        // line.
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        // The ": " after the mount point keeps "/dev" from matching a line about "/dev/sda1".
        for (const QString& line : lines)
            for (const QString& target : pseudo) QVERIFY2(!line.startsWith(target + ": "), qPrintable(line));
        QVERIFY2(lines.last().startsWith("Plan: ") && lines.last().contains(" pseudo filesystem"),
                 qPrintable(lines.last()));
    }

    void badConfigIsRefusedWithItsLine() {
        // On CI a missing root is a failure, since a skip there would go unnoticed.
        if (::getuid() != 0) {
            if (qEnvironmentVariable("CI") == "true") QFAIL("on CI this test must run as root");
            QSKIP("the config override is honoured for root only");
        }
        QTemporaryDir dir;
        const QString config = dir.filePath("disks.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The first two lines are valid and the third has a word where days belong, so the error
        // must point at ":3:".
        file.write("auto = no\nstate-dir = " + QFile::encodeName(dir.filePath("state")) + "\nscrub-days = often\n");
        file.close();
        const EngineRun run =
            runEngine(config, {"--report", dir.filePath("report.log"), "scandskw", "/A", "/N"}, 20000);
        QCOMPARE(run.exitCode, 64);
        QVERIFY(run.lines.isEmpty());
        QVERIFY2(run.errors.contains(config + ":3:"), qPrintable(run.errors));
        // The report exists even for a refused config and holds the exit code alone; the reason
        // goes to standard error.
        QFile report(dir.filePath("report.log"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        QCOMPARE(report.readAll(), QByteArray("@exit 64\n"));
        QVERIFY(!QFile::exists(dir.filePath("state")));
    }

    // A priority change the system refuses is said in one line on stderr, and
    // the run goes on at the priority it was given. The refusal is made by a
    // system call filter that the engine's parent sets before the exec.
    void aRefusedPriorityChangeIsOneLine_data() {
        // The column is long, so the rows cast the call numbers: Qt Test needs the exact type.
        QTest::addColumn<long>("call");
        QTest::addColumn<QString>("what");
        QTest::newRow("nice") << long(SYS_setpriority) << "nice 19";
        QTest::newRow("CPU policy") << long(SYS_sched_setscheduler) << "idle CPU policy";
        QTest::newRow("IO class") << long(SYS_ioprio_set) << "idle IO class";
    }
    void aRefusedPriorityChangeIsOneLine() {
        QFETCH(long, call);
        QFETCH(QString, what);
        if (::getuid() != 0) {
            if (qEnvironmentVariable("CI") == "true") QFAIL("on CI this test must run as root");
            QSKIP("a run with the config override is root's only");
        }
        QTemporaryDir dir;
        const QString config = writeEngineConfig(dir.filePath("disks.conf"), dir.filePath("state"), {});
        // EPERM for the one call, every other allowed (seccomp's filter over the call's number).
        const QString refuse =
            "import ctypes, os, struct, sys\n"
            "rules = [(0x20, 0, 0, 0), (0x15, 0, 1, int(sys.argv[1])), (0x06, 0, 0, 0x00050001),"
            " (0x06, 0, 0, 0x7fff0000)]\n"
            "code = ctypes.create_string_buffer(b''.join(struct.pack('=HBBI', *r) for r in rules))\n"
            "class Program(ctypes.Structure):\n"
            "    _fields_ = [('len', ctypes.c_ushort), ('filter', ctypes.c_void_p)]\n"
            "program = Program(len(rules), ctypes.addressof(code))\n"
            "libc = ctypes.CDLL(None, use_errno=True)\n"
            "if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(program), 0, 0) != 0:\n"
            "    sys.exit(97)\n"
            "os.execv(sys.argv[2], sys.argv[2:])\n";
        // The filter outlives the exec, and the exec keeps the process, so the exit code read
        // below is the engine's own. If the filter cannot be set, Python leaves with 97 and the
        // check for 0 fails.
        QProcess engine;
        setUpEngine(engine, config);
        engine.setProgram("/usr/bin/python3");
        // After -c and the script, sys.argv[1] is the call's number and sys.argv[2] the engine's
        // path, which the script passes on as the engine's first word with the rest behind it.
        engine.setArguments({"-c", refuse, QString::number(call), enginePath(), "scandskw", "/A", "/N"});
        engine.start();
        QVERIFY(engine.waitForFinished(20000));
        const QString errors = QString::fromUtf8(engine.readAllStandardError());
        const QString out = QString::fromUtf8(engine.readAllStandardOutput());
        QCOMPARE(engine.exitCode(), 0);
        QVERIFY2(out.startsWith("Summary: "), qPrintable(out));
        QCOMPARE(errors.count('\n'), 1);
        QVERIFY2(errors.startsWith("tidewick-disks: could not lower its own priority (" + what) &&
                     errors.contains("Operation not permitted") &&
                     errors.endsWith("; it runs at the priority it was given\n"),
                 qPrintable(errors));
    }

    // Mistakes that would widen the run or fail every step later are refused
    // when the config is read, also by "--plan": one line, exit 64, nothing done.
    void configMistakesAreRefused_data() {
        // Null and empty differ here: a default QByteArray() is null and leaves the file unmade,
        // while an empty text would still be written.
        QTest::addColumn<QByteArray>("config");  // null: no file at all; "@" is the test's folder
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");  // after the config's path
        const QStringList check{"scandskw", "/A", "/N"};
        const QStringList plan{"defrag", "/ALL", "--plan"};
        QTest::newRow("the named file is missing")
            << QByteArray() << check << ": no such file (a config named by TIDEWICK_DISKS_CONF must exist)";
        QTest::newRow("the named file is missing, plan") << QByteArray() << plan
                                                         << ": no such file (a config named by TIDEWICK_DISKS_CONF "
                                                            "must exist)";
        QTest::newRow("auto twice") << QByteArray("auto = no\nstate-dir = @/state\nauto = yes\n") << plan
                                    << ":3: auto is given twice, on lines 1 and 3; keep one";
        QTest::newRow("state-dir a file") << QByteArray("auto = no\nstate-dir = @/file\n") << check
                                          << ":2: state-dir @/file cannot be used: not a folder";
        QTest::newRow("state-dir below a file, plan")
            << QByteArray("auto = no\nstate-dir = @/file/state\n") << plan
            << ":2: state-dir @/file/state cannot be used: @/file is not a folder, so it cannot be made";
    }

    void configMistakesAreRefused() {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        if (::getuid() != 0) {
            if (qEnvironmentVariable("CI") == "true") QFAIL("on CI this test must run as root");
            QSKIP("the config override is honoured for root only");
        }
        QTemporaryDir dir;
        // An ordinary file for the state-dir rows to run into, once as the folder itself and once
        // as its parent.
        QVERIFY(writeFile(dir.filePath("file"), "x\n"));
        const QString path = dir.filePath("disks.conf");
        // The same folder replaces "@" here and in the expected message, so both name one path.
        if (!config.isNull()) QVERIFY(writeFile(path, config.replace("@", QFile::encodeName(dir.path()))));
        const EngineRun run = runEngine(path, arguments, 20000);
        QCOMPARE(run.exitCode, 64);
        QVERIFY2(run.lines.isEmpty(), qPrintable(run.text()));
        // Compares the whole of standard error, so a second line or a usage text after the message
        // would fail too.
        QCOMPARE(run.errors, "tidewick-disks: " + path + says.replace("@", dir.path()) + '\n');
        QVERIFY(!QFile::exists(dir.filePath("state")));
    }
};

// Makes a main() with a QCoreApplication, so the test needs no display. The .moc include after it
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestEngineCommandLine)
#include "test_engine_command_line.moc"
