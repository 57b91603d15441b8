// What a job's report lines tell of problems and failures, and the notice
// that tells its user: a problem is critical, a failure normal, and a job that
// went well, found nothing due or was stopped gives none.
#include "standin/JobFindings.h"

#include <QtTest>

using namespace standin;

class TestJobFindings : public QObject {
    Q_OBJECT
private slots:
    void notices_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("check");
        QTest::addColumn<QString>("summary");  // empty: no notice
        QTest::addColumn<bool>("critical");
        QTest::addColumn<QString>("bodyBegins");
        QTest::newRow("all well") << QStringList{"/home: error record done (no errors recorded)",
                                                 "Summary: 1 done, 0 skipped, 0 problems found, 0 failed"}
                                  << true << "" << false << "";
        QTest::newRow("nothing due") << QStringList{"/home: trim skipped (last trim 2026-12-18T08:00:00+00:00, next "
                                                    "after 2026-12-25T08:00:00+00:00)"}
                                     << false << "" << false << "";
        QTest::newRow("stopped") << QStringList{"/home: defragment stopped (17 of 60 files done; goes on next run)"}
                                 << false << "" << false << "";
        QTest::newRow("a problem")
            << QStringList{"/home: error record problem found (2 errors recorded; marked for a full check at the next "
                           "mount)"}
            << true << "Tidewick found a problem on /home" << true
            << "Error record: 2 errors recorded; marked for a full check at the next mount. Back up the files";
        QTest::newRow("two problems and a failure")
            << QStringList{"/a: scrub problem found (1 uncorrectable error, 0 errors corrected)",
                           "/b: trim failed (exit code 1)", "/c d: error record problem found (1 error recorded)"}
            << true << "Tidewick found a problem on /a and /c d" << true
            << "/a, scrub: 1 uncorrectable error, 0 errors corrected. /c d, error record: 1 error recorded.";
        QTest::newRow("a failure") << QStringList{"/b: trim failed (the discard operation is not supported)"} << false
                                   << "Tidewick could not finish optimising /b" << false
                                   << "Trim failed: the discard operation is not supported. Nothing was lost";
        QTest::newRow("a failed check") << QStringList{"/dev/sdb1: read-only check failed (exit code 8)"} << true
                                        << "Tidewick could not finish checking /dev/sdb1" << false
                                        << "Read-only check failed: exit code 8.";
        QTest::newRow("a skipped filesystem is no failure")
            << QStringList{"/x: skipped (errors recorded on it: 2; left alone)"} << false << "" << false << "";
        QTest::newRow("a mount point that looks like a line")
            << QStringList{"/mnt/x: trim failed (y): scrub done"} << true << "" << false << "";
    }

    void notices() {
        QFETCH(QStringList, lines);
        QFETCH(bool, check);
        QFETCH(QString, summary);
        QFETCH(bool, critical);
        QFETCH(QString, bodyBegins);
        JobFindings findings;
        for (const QString& line : lines) findings.reportLine(line);
        const auto notice = noticeFor(findings, check);
        QCOMPARE(notice.has_value(), !summary.isEmpty());
        if (!notice) return;
        QCOMPARE(notice->summary, summary);
        QCOMPARE(notice->critical, critical);
        QVERIFY2(notice->body.startsWith(bodyBegins), qPrintable(notice->body));
        QVERIFY2(notice->body.contains("Tidewick Disks"), qPrintable(notice->body));
    }
};

QTEST_GUILESS_MAIN(TestJobFindings)
#include "test_job_findings.moc"
