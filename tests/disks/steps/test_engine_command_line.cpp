// The engine's command line: what it refuses before doing anything, and who
// may run it.

#include "EngineProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the engine as the user nobody (the test itself may be root); gives its
// exit code. `program` must be a copy nobody can reach: the build folder may not be.
int runAsNobody(const QString& engineCopy, const std::vector<std::string>& arguments, const QString& stdoutFile) {
    const QByteArray program = QFile::encodeName(engineCopy);
    const QByteArray output = QFile::encodeName(stdoutFile);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        const int out = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(out, 1);
        ::dup2(devNull, 2);
        std::vector<char*> argv{const_cast<char*>(program.constData())};
        for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(program.constData(), argv.data());
        ::_exit(98);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

class TestEngineCommandLine : public QObject {
    Q_OBJECT

private slots:
    void usageIsRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown tool") << QStringList{"chkdsk", "/A"};
        QTest::newRow("tool with the stand-in's name") << QStringList{"scandskw.exe", "/A", "/N"};
        QTest::newRow("unknown switch") << QStringList{"scandskw", "/A", "/N", "/F"};
        QTest::newRow("defrag switch to the check") << QStringList{"scandskw", "/ALL"};
        QTest::newRow("/U with /Q") << QStringList{"defrag", "/ALL", "/U", "/Q"};
        QTest::newRow("a path") << QStringList{"defrag", "/ALL", "/"};
        QTest::newRow("report without its file") << QStringList{"--report"};
        QTest::newRow("unknown option") << QStringList{"--verbose", "scandskw", "/A", "/N"};
        QTest::newRow("option after the tool") << QStringList{"scandskw", "--progress", "/A", "/N"};
    }

    void usageIsRefused() {
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const EngineRun run = runEngine(dir.filePath("none.conf"), arguments, 20000);
        QCOMPARE(run.exitCode, 64);
        QVERIFY(run.lines.isEmpty());
        QVERIFY2(run.errors.contains("usage: "), qPrintable(run.errors));
    }

    void notRootIsRefusedAtOnce() {
        QTemporaryDir dir;
        const QString out = dir.filePath("stdout");
        QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)));
        const QString engine = dir.filePath("tidewick-disks");
        QVERIFY(QFile::copy(enginePath(), engine));
        QVERIFY(QFile::setPermissions(engine, QFile::Permissions(0x7755)));
        QCOMPARE(runAsNobody(engine, {"scandskw", "/A", "/N"}, out), 3);
        QCOMPARE(runAsNobody(engine, {"--progress", "defrag", "/ALL", "/U", "/NOPROMPT"}, out), 3);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().isEmpty());
    }

    void badConfigIsRefusedWithItsLine() {
        if (::getuid() != 0) {
            if (qEnvironmentVariable("CI") == "true") QFAIL("on CI this test must run as root");
            QSKIP("the config override is honoured for root only");
        }
        QTemporaryDir dir;
        const QString config = dir.filePath("disks.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("auto = no\nstate-dir = " + QFile::encodeName(dir.filePath("state")) + "\nscrub-days = often\n");
        file.close();
        const EngineRun run =
            runEngine(config, {"--report", dir.filePath("report.log"), "scandskw", "/A", "/N"}, 20000);
        QCOMPARE(run.exitCode, 64);
        QVERIFY(run.lines.isEmpty());
        QVERIFY2(run.errors.contains(config + ":3:"), qPrintable(run.errors));
        QFile report(dir.filePath("report.log"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        QCOMPARE(report.readAll(), QByteArray("@exit 64\n"));
        QVERIFY(!QFile::exists(dir.filePath("state")));
    }
};

QTEST_GUILESS_MAIN(TestEngineCommandLine)
#include "test_engine_command_line.moc"
