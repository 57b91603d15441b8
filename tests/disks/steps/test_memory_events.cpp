// How the engine learns that it met its memory bound: the kernel's count of
// processes ended for want of memory in its own cgroup, found from
// /proc/self/cgroup in either hierarchy, read from fixture trees; and, where
// this machine lets root make a memory cgroup, from the kernel itself after
// it ended a process there.

#include "base/ChildProcess.h"
#include "machine/MemoryEvents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace disks;

namespace {

bool writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestMemoryEvents : public QObject {
    Q_OBJECT

private slots:
    void theCountIsRead_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("count");  // -1: none
        QTest::newRow("memory.events") << QByteArray("low 0\nhigh 1520\nmax 12\noom 2\noom_kill 2\noom_group_kill 0\n")
                                       << 2;
        QTest::newRow("v1 memory.oom_control") << QByteArray("oom_kill_disable 0\nunder_oom 0\noom_kill 7\n") << 7;
        QTest::newRow("a kernel without the count") << QByteArray("oom_kill_disable 0\nunder_oom 0\n") << -1;
        QTest::newRow("a count that is no number") << QByteArray("oom_kill -1\n") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }
    void theCountIsRead() {
        QFETCH(QByteArray, text);
        QFETCH(int, count);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("events"), text));
        const auto read = readOomKills(dir.filePath("events").toStdString());
        QCOMPARE(read ? int(*read) : -1, count);
        QVERIFY(!readOomKills(dir.filePath("missing").toStdString()));
    }

    void theFileIsFoundFromTheCgroup_data() {
        QTest::addColumn<QStringList>("files");  // made under the fixture's cgroup root
        QTest::addColumn<QString>("procCgroup");
        QTest::addColumn<QString>("found");  // under the root; "" none
        const QString unit = "/system.slice/tidewick-check.service";
        QTest::newRow("unified, as systemd runs a unit")
            << QStringList{"cgroup.controllers", unit + "/memory.events"} << "0::" + unit + "\n"
            << unit + "/memory.events";
        QTest::newRow("unified without the memory controller")
            << QStringList{"cgroup.controllers", unit + "/cgroup.procs"} << "0::" + unit + "\n"
            << "";
        QTest::newRow("hybrid: memory on v1")
            << QStringList{"unified/cgroup.controllers", "memory" + unit + "/memory.oom_control"}
            << "5:memory:" + unit + "\n1:name=systemd:" + unit + "\n0::" + unit + "\n"
            << "memory" + unit + "/memory.oom_control";
        QTest::newRow("v1, memory beside other controllers")
            << QStringList{"memory/user.slice/memory.oom_control"} << "7:cpu,memory:/user.slice\n"
            << "memory/user.slice/memory.oom_control";
        QTest::newRow("in no cgroup") << QStringList{"cgroup.controllers"} << ""
                                      << "";
    }
    void theFileIsFoundFromTheCgroup() {
        QFETCH(QStringList, files);
        QFETCH(QString, procCgroup);
        QFETCH(QString, found);
        QTemporaryDir root;
        auto under = [&root](const QString& path) { return QDir::cleanPath(root.path() + '/' + path); };
        for (const QString& file : files) QVERIFY(writeFile(under(file), "oom_kill 0\n"));
        const std::string file = memoryEventsFile(procCgroup.toStdString(), root.path().toStdString());
        QCOMPARE(QString::fromStdString(file), found.isEmpty() ? QString() : under(found));
    }

    // The kernel's own count, in a memory cgroup of the test's making with a
    // small bound, after a process there asked for far more.
    void theKernelsCountGrowsAtTheBound() {
        if (::geteuid() != 0) QSKIP("making a memory cgroup needs root");
        const std::string own = memoryEventsFile(readAll("/proc/self/cgroup").toStdString());
        if (own.empty()) QSKIP("this process is in no cgroup with a memory controller");
        const QString ownFolder = QFileInfo(QString::fromStdString(own)).absolutePath();
        const bool v1 = own.find("/memory.oom_control") != std::string::npos;
        // A cgroup v2 with processes cannot give its controllers to a child cgroup.
        if (!v1) QSKIP("the memory controller is on the unified hierarchy, where this test's cgroup has processes");
        const QString bound = ownFolder + QString("/tidewick-test-%1").arg(::getpid());
        if (!QDir().mkdir(bound)) QSKIP("no memory cgroup can be made here");
        auto removeBound = qScopeGuard([&] { QDir().rmdir(bound); });
        QVERIFY(writeFile(bound + "/memory.limit_in_bytes", "33554432"));
        if (QFile::exists(bound + "/memory.memsw.limit_in_bytes"))
            QVERIFY(writeFile(bound + "/memory.memsw.limit_in_bytes", "33554432"));
        const std::string events = (bound + "/memory.oom_control").toStdString();
        QCOMPARE(readOomKills(events), std::optional<std::uint64_t>(0));

        // It waits for its line on stdin, in the bounded cgroup by then, and then writes 256 MiB.
        int fds[2];
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
        UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
        ChildStart start;
        start.program = "/usr/bin/python3";
        start.argv = {"python3", "-c", "import sys; sys.stdin.readline(); b = b'x' * (256 << 20)"};
        start.handles = {{0, readEnd.get()}, {1, 1}, {2, kNullHandle}};
        Child child = startChild(start);
        readEnd.reset();
        QVERIFY2(child.started(), child.startError().c_str());
        QVERIFY(writeFile(bound + "/cgroup.procs", QByteArray::number(child.pid())));
        QCOMPARE(::write(writeEnd.get(), "go\n", 3), ssize_t(3));
        const ChildEnd end = child.waitForEnd();
        QCOMPARE(end.signal, int(SIGKILL));
        QCOMPARE(readOomKills(events), std::optional<std::uint64_t>(1));
        // And the engine finds that file from the process's own cgroup line.
        const QString line = "4:memory:" + bound.mid(QString("/sys/fs/cgroup/memory").size()) + "\n";
        QCOMPARE(memoryEventsFile(line.toStdString()), events);
    }
};

QTEST_GUILESS_MAIN(TestMemoryEvents)
#include "test_memory_events.moc"
