// The kept results of the steps: kept whole in the state file, read back as
// written, never holding a file name below a mount point, and told as the
// last check and the last optimisation of a filesystem.
#include "plan/Results.h"
#include "plan/State.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace disks;

namespace {

StepRecord record(std::time_t run, std::time_t when, Outcome outcome, const std::string& text) {
    StepRecord kept;
    kept.run = run;
    kept.when = when;
    kept.outcome = outcome;
    kept.text = text;
    return kept;
}

}  // namespace

class TestDisksResults : public QObject {
    Q_OBJECT
private slots:
    void keptWithTheStateAndReadBack() {
        QTemporaryDir dir;
        const std::string stateDir = dir.path().toStdString();
        FilesystemState state;
        state.lastTrim = 1800000000;
        state.results["trim"] = record(1800000000, 1800000005, Outcome::Done, "491.5 MiB trimmed");
        state.results["trim"].figures.bytesTrimmed = 515391488;
        state.results["error record"] =
            record(1700000000, 1700000001, Outcome::ProblemFound, "2 errors recorded; a\nb \\ c = d");
        state.results["error record"].figures.errorsFound = 2;
        state.results["defragment"] = record(1800000000, 1800000009, Outcome::Stopped, "17 of 60 files done");
        state.results["defragment"].figures.fragmentationBefore = 73;
        state.results["defragment"].figures.fragmentationAfter = 2;
        state.results["defragment"].figures.filesMoved = 0;
        state.knownSnapshots = false;
        state.knownReflink = true;
        std::string error;
        QVERIFY2(writeState(stateDir, "1234-abcd", state, error), error.c_str());

        const FilesystemState read = readState(stateDir, "1234-abcd");
        QCOMPARE(read.results.size(), std::size_t(3));
        for (const auto& [name, kept] : state.results) {
            QVERIFY2(read.results.count(name), name.c_str());
            const StepRecord& back = read.results.at(name);
            QCOMPARE(back.run, kept.run);
            QCOMPARE(back.when, kept.when);
            QCOMPARE(back.outcome, kept.outcome);
            QCOMPARE(back.text, kept.text);
            for (const FigureField& figure : figureFields())
                QCOMPARE(back.figures.*figure.field, kept.figures.*figure.field);
        }
        QCOMPARE(read.knownSnapshots, std::optional<bool>(false));
        QCOMPARE(read.knownReflink, std::optional<bool>(true));
        QVERIFY(!read.knownQuotas);
        QCOMPARE(read.lastTrim, state.lastTrim);

        // Any user may read it; one line per field, whatever a text holds.
        struct stat info {};
        QCOMPARE(::stat(stateFilePath(stateDir, "1234-abcd").c_str(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0644u);
        const std::string text = formatState(state);
        QVERIFY(text.find("result.error-record.text = 2 errors recorded; a\\012b \\134 c = d\n") != std::string::npos);
        QVERIFY(text.find("result.trim.figures = bytes_trimmed=515391488\n") != std::string::npos);
    }

    void oldStateFilesHaveNoResults() {
        const FilesystemState state = parseState("last-trim = 5\nproblem-found = no\nsomething-new = 3\n");
        QVERIFY(state.results.empty());
        QCOMPARE(state.lastTrim, std::optional<std::time_t>(5));
    }

    void keptTextNamesNoFile_data() {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");
        QTest::newRow("figures stay") << "/home" << "fragmentation 73% -> 2%, 5 files defragmented"
                                      << "fragmentation 73% -> 2%, 5 files defragmented";
        QTest::newRow("a tool's message about a file")
            << "/home" << "e4defrag: /home/alice/secret plans.txt: Operation not permitted; exit code 1"
            << "e4defrag: a file: Operation not permitted; exit code 1";
        QTest::newRow("the mount point itself stays") << "/home" << "fstrim: /home: the discard operation is not supported"
                                                      << "fstrim: /home: the discard operation is not supported";
        QTest::newRow("below the root every path is a file's")
            << "/" << "btrfs: cannot open /etc/shadow: denied" << "btrfs: cannot open a file: denied";
        QTest::newRow("a slash inside a word is no path") << "/" << "3/4 done" << "3/4 done";
        QTest::newRow("two files") << "/mnt/d" << "'/mnt/d/a': busy; '/mnt/d/b': busy"
                                   << "'a file': busy; 'a file': busy";
        QTest::newRow("to the end") << "/mnt/d" << "could not move /mnt/d/x y z" << "could not move a file";
    }

    void keptTextNamesNoFile() {
        QFETCH(QString, mountPoint);
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QCOMPARE(QString::fromStdString(keptText(text.toStdString(), mountPoint.toStdString())), kept);
    }

    void lastCheckIsItsLastRunWorstFirst() {
        FilesystemState state;
        QVERIFY(!lastCheck(state));
        QVERIFY(!lastOptimisation(state));
        state.results["device stats"] = record(100, 101, Outcome::Done, "no device errors recorded");
        state.results["scrub"] = record(100, 102, Outcome::ProblemFound, "1 uncorrectable error, 0 errors corrected");
        state.results["scrub"].figures.errorsFound = 1;
        state.results["error record"] = record(50, 51, Outcome::Failed, "an older check of another kind");
        state.results["trim"] = record(100, 110, Outcome::Done, "1.0 MiB trimmed");
        state.results["defragment"] = record(90, 95, Outcome::Done, "nothing to defragment");
        const auto check = lastCheck(state);
        QVERIFY(check);
        QCOMPARE(check->outcome, Outcome::ProblemFound);
        QCOMPARE(check->step, std::string("scrub"));
        QCOMPARE(check->when, std::time_t(102));
        QCOMPARE(check->text,
                 std::string("device stats: no device errors recorded; scrub: 1 uncorrectable error, 0 errors corrected"));
        QCOMPARE(check->figures.errorsFound, std::optional<std::uint64_t>(1));
        const auto optimisation = lastOptimisation(state);
        QVERIFY(optimisation);
        QCOMPARE(optimisation->step, std::string("trim"));
        QCOMPARE(optimisation->text, std::string("1.0 MiB trimmed"));
    }
};

QTEST_GUILESS_MAIN(TestDisksResults)
#include "test_disks_results.moc"
