// What the engine writes where any user can read it: the report file has a
// bound and always its summary, a tool's own lines reach only stderr, and a
// failed tool that reads users' files is told of without its words.

#include "wire/Report.h"
#include "steps/Steps.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace disks;

Q_DECLARE_METATYPE(disks::StopReason)
Q_DECLARE_METATYPE(disks::Outcome)

class TestWhatOthersRead : public QObject {
    Q_OBJECT

private slots:
    void reportFileKeepsItsBoundAndItsSummary() {
        QTemporaryDir dir;
        const QString path = dir.filePath("report.log");
        {
            Report report(false, true);
            const Result<void> opened = report.openFile(path.toStdString());
            QVERIFY2(opened, opened.message().c_str());
            // stdout here is the test's own: send the lines nowhere.
            const int saved = ::dup(STDOUT_FILENO);
            std::FILE* null = std::fopen("/dev/null", "w");
            QVERIFY(null && saved >= 0);
            ::dup2(::fileno(null), STDOUT_FILENO);
            const std::string line = "/mnt/data: defragment done (" + std::string(200, 'x') + ")";
            for (std::size_t written = 0; written < 2 * kReportFileLimit; written += line.size() + 1) report.line(line);
            report.line("Summary: 1 done, 0 skipped, 0 problems found, 0 failed");
            report.finish(0);
            ::dup2(saved, STDOUT_FILENO);
            ::close(saved);
            std::fclose(null);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(std::size_t(text.size()) <= kReportFileLimit + 200, qPrintable(QString::number(text.size())));
        QVERIFY(text.contains("@full the report file holds no more lines; the summary follows\n"));
        QVERIFY(text.endsWith("Summary: 1 done, 0 skipped, 0 problems found, 0 failed\n@exit 0\n"));
    }

    // The details go to stderr, never to stdout or the report file.
    void toolLinesReachStderrOnly() {
        if (qEnvironmentVariable("TIDEWICK_REPORT_CHILD") == "1") {
            Report report(false, true);
            if (!report.openFile(qEnvironmentVariable("TIDEWICK_REPORT_FILE").toStdString())) return;
            report.detail("Entry 'offer-letter.pdf' in /home/bob/Private (12) has deleted/unused inode");
            report.line("/home: read-only check done");
            return;
        }
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TIDEWICK_REPORT_CHILD", "1");
        environment.insert("TIDEWICK_REPORT_FILE", dir.filePath("report.log"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"toolLinesReachStderrOnly"});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray out = child.readAllStandardOutput(), err = child.readAllStandardError();
        QFile report(dir.filePath("report.log"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray file = report.readAll();
        QVERIFY2(err.contains("    Entry 'offer-letter.pdf' in /home/bob/Private"), err.constData());
        QVERIFY2(!out.contains("offer-letter") && out.contains("/home: read-only check done"), out.constData());
        QCOMPARE(file, QByteArray("/home: read-only check done\n"));
    }

    void failedToolThatReadsFilesIsToldWithoutItsWords_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");
        QTest::newRow("a file named") << QStringList{"Error: /home/bob/Private/offer.pdf: unreadable"} << 1
                                      << "xfs_scrub failed, exit code 1; its own lines are in the journal";
        QTest::newRow("refused by the filter")
            << QStringList{"/home/bob/x: Operation not permitted"} << 8
            << "xfs_scrub failed, exit code 8; its own lines are in the journal; not permitted under the service's "
               "system call filter";
    }

    void failedToolThatReadsFilesIsToldWithoutItsWords() {
        QFETCH(QStringList, lines);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        ToolResult result;
        result.tool = "xfs_scrub";
        result.started = true;
        result.exitCode = exitCode;
        for (const QString& line : lines) result.lines.push_back(line.toStdString());
        const StepResult failed = failedResultWithoutNames(result);
        QCOMPARE(failed.outcome, Outcome::Failed);
        QCOMPARE(QString::fromStdString(failed.text), text);
        // The plain form keeps the tool's words, for tools that name no file.
        QVERIFY(QString::fromStdString(failedResult(result).text).contains(lines.first()));
    }

    // A step ended early says so in the words the stand-ins and the window read;
    // a tool or walk that ran to its end gives no such result at all.
    void stepEndedEarlyIsToldByHowItEnded_data() {
        QTest::addColumn<StopReason>("reason");
        QTest::addColumn<QString>("done");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("text");
        QTest::newRow("ran to its end") << StopReason::None << "17 of 60 files done" << false << Outcome::Done << "";
        QTest::newRow("signal") << StopReason::Signal << "" << true << Outcome::Stopped << "goes on next run";
        QTest::newRow("signal, some done") << StopReason::Signal << "17 of 60 files done" << true << Outcome::Stopped
                                           << "17 of 60 files done; goes on next run";
        QTest::newRow("budget") << StopReason::Deadline << "17 of 60 files done" << true << Outcome::Done
                                << "partial, goes on next run";
        QTest::newRow("battery") << StopReason::Battery << "" << true << Outcome::Done << "partial, goes on next run";
    }

    void stepEndedEarlyIsToldByHowItEnded() {
        QFETCH(StopReason, reason);
        QFETCH(QString, done);
        QFETCH(bool, ended);
        QFETCH(Outcome, outcome);
        QFETCH(QString, text);
        const std::optional<StepResult> result = whenStopped(reason, done.toStdString());
        QCOMPARE(result.has_value(), ended);
        if (!result) return;
        QCOMPARE(result->outcome, outcome);
        QCOMPARE(QString::fromStdString(result->text), text);
        // The reason goes with the result: a signal alone ends the whole run as stopped.
        QCOMPARE(result->stopped, reason);
    }
};

QTEST_GUILESS_MAIN(TestWhatOthersRead)
#include "test_what_others_read.moc"
