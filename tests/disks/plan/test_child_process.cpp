// The one way the disk tools start a program: how children end and are
// reaped (whatever the parent did with SIGCHLD), what of the parent reaches
// them (descriptors, signals, group, folder, environment) and a program that
// cannot be started.

#include "base/ChildProcess.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace disks;

namespace {

// What a child wrote on its stdout, read to its end, and how it ended.
struct Ran {
    bool started = false;
    std::string startError;
    std::string out;
    ChildEnd end;
};

Ran runChild(ChildStart start) {
    Ran ran;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return ran;
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    for (ChildHandle& handle : start.handles)
        if (handle.child == 1) handle.parent = writeEnd.get();
    Child child = startChild(start);
    writeEnd.reset();
    ran.started = child.started();
    ran.startError = child.startError();
    if (!ran.started) return ran;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(readEnd.get(), buffer, sizeof buffer)) > 0) ran.out.append(buffer, size_t(got));
    ran.end = child.waitForEnd();
    return ran;
}

ChildStart shell(const std::string& script) {
    ChildStart start;
    start.program = "/bin/sh";
    start.argv = {"sh", "-c", script};
    return start;
}

// The named line of /proc/self/status of a shell child.
std::string statusLine(ChildStart start, const std::string& name) {
    start.program = "/bin/grep";
    start.argv = {"grep", "^" + name + ":", "/proc/self/status"};
    return runChild(start).out;
}

void onChildEnd(int) {}

}  // namespace

class TestChildProcess : public QObject {
    Q_OBJECT

private slots:
    void endsAreTold_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("signal");
        QTest::newRow("exit 0") << "exit 0" << 0 << 0;
        QTest::newRow("exit 3") << "exit 3" << 3 << 0;
        QTest::newRow("exit 255") << "exit 255" << 255 << 0;
        QTest::newRow("its own SIGTERM") << "kill -TERM $$" << -1 << int(SIGTERM);
        QTest::newRow("its own SIGKILL") << "kill -KILL $$" << -1 << int(SIGKILL);
        // A SIGTERM the parent ignored does not stay ignored in the child.
        QTest::newRow("SIGTERM ignored by the parent") << "kill -TERM $$; exit 7" << -1 << int(SIGTERM);
    }
    void endsAreTold() {
        QFETCH(QString, script);
        QFETCH(int, exitCode);
        QFETCH(int, signal);
        struct sigaction ignore {
        }, before{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGTERM, &ignore, &before);
        const Ran ran = runChild(shell(script.toStdString()));
        ::sigaction(SIGTERM, &before, nullptr);
        QVERIFY2(ran.started, ran.startError.c_str());
        QVERIFY(ran.end.ended);
        QVERIFY2(ran.end.error.empty(), ran.end.error.c_str());
        QCOMPARE(ran.end.exitCode, exitCode);
        QCOMPARE(ran.end.signal, signal);
    }

    void aProgramThatCannotStartSaysWhy_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "/nonexistent/tool"
                                 << ""
                                 << "/nonexistent/tool: No such file or directory";
        QTest::newRow("not executable") << "/etc/passwd"
                                        << ""
                                        << "/etc/passwd: Permission denied";
        QTest::newRow("a folder") << "/usr"
                                  << ""
                                  << "/usr: Permission denied";
        QTest::newRow("no such folder") << "/bin/true"
                                        << "/nonexistent/folder"
                                        << "/nonexistent/folder: No such file or directory";
        QTest::newRow("none named") << ""
                                    << ""
                                    << "no program named";
    }
    void aProgramThatCannotStartSaysWhy() {
        QFETCH(QString, program);
        QFETCH(QString, folder);
        QFETCH(QString, error);
        ChildStart start;
        start.program = program.toStdString();
        start.folder = folder.toStdString();
        Child child = startChild(start);
        QVERIFY(!child.started());
        QCOMPARE(QString::fromStdString(child.startError()), error);
        QVERIFY(!child.signal(SIGTERM));
    }

    // A parent that ignores SIGCHLD leaves it ignored across an exec: the
    // start sets it to its default, so that the child's end is read, and the
    // child reaps its own children. A handler of the program's own that has
    // the kernel reap its children (SA_NOCLDWAIT) is left as it is: the wait
    // still ends (the kernel reaped the child), saying that how it ended is lost.
    void childrenEndsAreKept_data() {
        QTest::addColumn<bool>("ownHandler");
        QTest::newRow("SIGCHLD ignored") << false;
        QTest::newRow("a handler of its own, with SA_NOCLDWAIT") << true;
    }
    void childrenEndsAreKept() {
        QFETCH(bool, ownHandler);
        struct sigaction asked {
        }, before{}, after{};
        asked.sa_handler = ownHandler ? onChildEnd : SIG_IGN;
        asked.sa_flags = ownHandler ? SA_NOCLDWAIT : 0;
        QCOMPARE(::sigaction(SIGCHLD, &asked, &before), 0);
        const std::string ignored = statusLine(shell(""), "SigIgn");
        const Ran ran = runChild(shell("sleep 0.1 & wait $!; echo reaped $?; exit 4"));
        ::sigaction(SIGCHLD, &before, &after);
        // No signal at all stays ignored.
        QCOMPARE(QString::fromStdString(ignored), QString("SigIgn:\t0000000000000000\n"));
        QVERIFY2(ran.started, ran.startError.c_str());
        QCOMPARE(ran.out, std::string("reaped 0\n"));
        QVERIFY(ran.end.ended);
        if (ownHandler) {
            QVERIFY(after.sa_handler == onChildEnd);
            QVERIFY2(ran.end.error.find("no child to wait for") != std::string::npos, ran.end.error.c_str());
        } else {
            QVERIFY(after.sa_handler == SIG_DFL);
            QCOMPARE(ran.end.error, std::string());
            QCOMPARE(ran.end.exitCode, 4);
        }
    }

    // Blocked signals of the parent's are not blocked in the child.
    void noSignalStaysBlocked() {
        sigset_t block, before;
        sigemptyset(&block);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGCHLD);
        ::pthread_sigmask(SIG_BLOCK, &block, &before);
        const std::string blocked = statusLine(shell(""), "SigBlk");
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        QCOMPARE(blocked, std::string("SigBlk:\t0000000000000000\n"));
    }

    // Only the descriptors given reach the child, at the numbers given, even
    // one the parent left open across exec and one given as another's number.
    void onlyTheGivenDescriptorsReachTheChild() {
        const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
        QVERIFY(leaked >= 0);
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        ChildStart start = shell("ls /proc/self/fd; echo given >&7");
        start.handles = {{0, kNullHandle}, {1, 1}, {2, kNullHandle}, {7, fds[1]}};
        const Ran ran = runChild(start);
        ::close(fds[1]);
        char buffer[16] = {};
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer - 1);
        ::close(fds[0]);
        ::close(leaked);
        QVERIFY2(ran.started, ran.startError.c_str());
        // ls's own folder handle is the 3.
        QCOMPARE(ran.out, std::string("0\n1\n2\n3\n7\n"));
        QCOMPARE(std::string(buffer, size_t(std::max<ssize_t>(got, 0))), std::string("given\n"));
    }

    void groupSessionFolderAndEnvironment() {
        ChildStart grouped = shell("ps -o pid=,pgid=,sid= -p $$");
        grouped.ownProcessGroup = true;
        std::istringstream group(runChild(grouped).out);
        long pid = 0, pgid = 0, sid = 0;
        group >> pid >> pgid >> sid;
        QVERIFY(pid > 0);
        QCOMPARE(pgid, pid);
        QCOMPARE(sid, long(::getsid(0)));

        ChildStart apart = grouped;
        apart.ownProcessGroup = false;
        apart.ownSession = true;
        std::istringstream session(runChild(apart).out);
        session >> pid >> pgid >> sid;
        QCOMPARE(sid, pid);
        QCOMPARE(pgid, pid);

        QTemporaryDir folder;
        ChildStart there = shell("pwd; env");
        there.folder = folder.path().toStdString();
        there.environment = std::vector<std::string>{"ONLY=this"};
        const std::string out = runChild(there).out;
        QVERIFY2(out.rfind(folder.path().toStdString() + "\n", 0) == 0, out.c_str());
        QVERIFY2(out.find("ONLY=this\n") != std::string::npos, out.c_str());
        QVERIFY2(out.find("HOME=") == std::string::npos, out.c_str());
    }

    // The child asked for a signal at its parent's end gets it when the
    // thread that started it ends.
    void theDeathSignalComes() {
        Child child;
        std::thread starter([&child] {
            ChildStart start = shell("exec sleep 30");
            start.deathSignal = SIGKILL;
            child = startChild(start);
        });
        starter.join();
        QVERIFY2(child.started(), child.startError().c_str());
        const ChildEnd end = child.waitForEnd();
        QCOMPARE(end.signal, int(SIGKILL));
    }

    // Signals reach the child (or its group) until it is reaped, never after.
    void aChildThatIgnoresSigtermIsEndedByItsHandle() {
        int fds[2];
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
        UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
        ChildStart start = shell("trap '' TERM; echo ready; while :; do sleep 0.05; done");
        start.ownProcessGroup = true;
        start.handles = {{0, kNullHandle}, {1, writeEnd.get()}, {2, 2}};
        Child child = startChild(start);
        writeEnd.reset();
        QVERIFY2(child.started(), child.startError().c_str());
        char ready[6];
        QCOMPARE(::read(readEnd.get(), ready, sizeof ready), ssize_t(6));
        QVERIFY(child.signal(SIGTERM, true));
        QTest::qWait(200);
        QVERIFY(!processHasEnded(child.handle()));
        QVERIFY(!child.reapIfEnded().ended);
        QVERIFY(child.signal(SIGKILL, true));
        const ChildEnd end = child.waitForEnd();
        QCOMPARE(end.signal, int(SIGKILL));
        QVERIFY(!child.signal(SIGTERM));
    }

    // A process the caller did not start is followed by a handle of its own,
    // and one that has ended has none.
    void handlesOnOthersProcesses() {
        UniqueFd self = openProcessHandle(::getpid());
        QVERIFY(self.valid());
        QVERIFY(!processHasEnded(self.get()));

        Child child = startChild(shell("exit 0"));
        QVERIFY(child.started());
        UniqueFd other = openProcessHandle(child.pid());
        QVERIFY(other.valid());
        QCOMPARE(child.waitForEnd().exitCode, 0);
        QVERIFY(processHasEnded(other.get()));
        QVERIFY(!openProcessHandle(0).valid());
        QVERIFY(processHasEnded(-1));
    }
};

QTEST_GUILESS_MAIN(TestChildProcess)
#include "test_child_process.moc"
