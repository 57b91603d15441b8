// The walk over a tree the test makes in a temporary folder: whichever way it
// ends (at its end, when the visitor says so, at the depth or file limit, at
// the deadline, at a stop, or at a root it cannot open), it has handed on the
// files it should and leaves no descriptor open behind it.

#include "steps/PinnedWalk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <sys/stat.h>

using namespace disks;

Q_DECLARE_METATYPE(disks::StopReason)

namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// a/1 a/2 a/b/3 a/b/c/4 d/5 e, and a link and a FIFO the walk leaves alone.
void makeTree(const QString& root) {
    QVERIFY(QDir(root).mkpath("a/b/c") && QDir(root).mkpath("d"));
    for (const char* name : {"a/1", "a/2", "a/b/3", "a/b/c/4", "d/5", "e"}) {
        QFile file(root + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("data") == 4);
    }
    QVERIFY(QFile::link(root + "/a/1", root + "/d/link"));
    QVERIFY(::mkfifo(QFile::encodeName(root + "/d/fifo").constData(), 0600) == 0);
}

}  // namespace

class TestPinnedWalk : public QObject {
    Q_OBJECT

private slots:
    void walkEndsLeavingNothingOpen_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("files");
        QTest::addColumn<StopReason>("stopped");
        QTest::addColumn<bool>("rootError");
        QTest::newRow("to its end") << "end" << 6 << StopReason::None << false;
        QTest::newRow("the visitor ends it") << "visitor" << 2 << StopReason::None << false;
        QTest::newRow("depth limit") << "depth" << 4 << StopReason::None << false;  // not a/b/3, a/b/c/4
        QTest::newRow("file limit") << "files" << 3 << StopReason::None << false;
        QTest::newRow("deadline passed") << "deadline" << 0 << StopReason::Deadline << false;
        QTest::newRow("stopped") << "stop" << 6 << StopReason::Signal << false;
        QTest::newRow("root not there") << "no root" << 0 << StopReason::None << true;
    }

    void walkEndsLeavingNothingOpen() {
        QFETCH(QString, how);
        QFETCH(int, files);
        QFETCH(StopReason, stopped);
        QFETCH(bool, rootError);
        QTemporaryDir dir;
        makeTree(dir.path());
        WalkRoot root;
        root.mountPoint = (how == "no root" ? dir.filePath("gone") : dir.path()).toStdString();
        WalkBounds bounds;
        if (how == "depth") bounds.maxDepth = 2;
        if (how == "files") bounds.maxFiles = 3;
        if (how == "deadline") bounds.deadline = Clock::now() - std::chrono::seconds(1);
        // The stop is asked every 64 names: a hundred folders after the files make it be seen there.
        if (how == "stop") {
            for (int i = 0; i < 100; ++i) QVERIFY(QDir(dir.path()).mkpath(QString("many/%1").arg(i)));
            bounds.shouldStop = [] { return StopReason::Signal; };
        }
        std::vector<std::string> seen;
        const std::size_t before = openDescriptors();
        const WalkTally tally = walkPinned(root, bounds, {}, [&](const PinnedFile& file) {
            seen.push_back(joinPosition(*file.position));
            return !(how == "visitor" && seen.size() == 2);
        });
        QCOMPARE(openDescriptors(), before);
        QCOMPARE(int(seen.size()), files);
        QCOMPARE(int(tally.files), files);
        QCOMPARE(tally.stopped, stopped);
        QCOMPARE(!tally.rootError.empty(), rootError);
        QCOMPARE(tally.fileLimit, how == "files");
        if (how == "end") {
            const std::vector<std::string> all = {"a/1", "a/2", "a/b/3", "a/b/c/4", "d/5", "e"};
            QCOMPARE(seen, all);
        }
        if (how == "depth") QVERIFY(tally.tooDeep > 0);
    }
};

QTEST_GUILESS_MAIN(TestPinnedWalk)
#include "test_pinned_walk.moc"
