// What a job's finding events tell, and the notice that tells its user: a new
// problem is critical, one the check before found unchanged a normal reminder,
// a failure or a check that could not look normal; a job that went well,
// found nothing due or was stopped gives none. The report lines never count,
// whatever they say.
#include "standin/DesktopNotice.h"
#include "standin/EngineLine.h"
#include "standin/JobFindings.h"

#include <QtTest>

using namespace standin;

namespace {

// The lines through the stand-ins' own router, as the engine's stdout or report file gives them.
JobFindings findingsOf(const QStringList& lines) {
    // A router made afresh for each call starts without findings, so no row of a table can see
    // those of another. No view is given: the router collects findings without one.
    LineRouter router(false, nullptr);
    for (const QString& line : lines) router.feed(line.toUtf8());
    return router.findings();
}

}  // namespace

// Qt Test runs each slot once per row of the table that its namesake ending in _data fills. The
// notice tests send text lines through the router into noticeFor; rowWords parses a single line
// directly, and bodyMarkupEscaped takes plain text.
class TestJobFindings : public QObject {
    Q_OBJECT
private slots:
    void notices_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("check");
        QTest::addColumn<QString>("summary");  // empty: no notice
        QTest::addColumn<bool>("critical");
        QTest::addColumn<QStringList>("bodyHolds");  // in this order
        QTest::newRow("all well") << QStringList{"/home: error record done (no errors recorded)",
                                                 "Summary: 1 done, 0 skipped, 0 problems found, 0 failed"}
                                  << true << "" << false << QStringList{};
        // The second line is a well-formed finding, so this row shows that the kind "stopped"
        // itself gives no notice, not that nothing was read.
        QTest::newRow("stopped") << QStringList{"/home: defragment stopped (17 of 60 files done; goes on next run)",
                                                "@finding stopped /home u-1 defragment"}
                                 << false << "" << false << QStringList{};
        // These lines tell of a problem and a failure in words, one even with markup in it, but
        // none begins with @finding. The row "a failure" below has the same trim failure as an
        // event, and that one does give a notice.
        QTest::newRow("a human line of a problem is no finding")
            << QStringList{"/home: error record problem found (2 errors recorded)",
                           "A: error record problem found (<b>Disk is failing.</b> <a href=\"x\">Repair</a>)",
                           "/b: trim failed (exit code 1)"}
            << true << "" << false << QStringList{};
        // After the kind come the target, an id, the step and then key=value figures. Here count,
        // files and since each add their part to the first sentence, and change=new makes the
        // notice critical.
        QTest::newRow("damage with its figures")
            << QStringList{"@finding damage /pool u-1 scrub count=16 files=2 since=2026-12-01 change=new"} << true
            << "Tidewick found a problem on /pool" << true
            << QStringList{
                   "The scrub of /pool found data that cannot be read back or repaired: 16 damaged blocks in "
                   "2 files, damaged since 2026-12-01.",
                   "Restore each damaged file from a backup or delete it, then check again",
                   "If the damage grows, the disk may be failing", "open Tidewick Disks"};
        // Without files= and since= the sentence must end straight after the count, which the full
        // stop in "17 damaged blocks." checks. Growth counts like a new problem: critical, with no
        // "Reminder".
        QTest::newRow("damage that has grown")
            << QStringList{"@finding damage /pool u-1 scrub count=17 change=grown"} << true
            << "Tidewick found a problem on /pool" << true
            << QStringList{"17 damaged blocks.", "The damage has grown since the check before"};
        // The same finding as in the first damage row but for change=unchanged, which alone turns
        // the summary into a reminder and takes away the critical mark.
        QTest::newRow("damage unchanged is a normal reminder")
            << QStringList{"@finding damage /pool u-1 scrub count=16 files=2 since=2026-12-01 change=unchanged"} << true
            << "Reminder: still a problem on /pool" << false
            << QStringList{"16 damaged blocks in 2 files", "Nothing has changed since the check before."};
        // One finding that is not unchanged makes the whole notice critical. The summary still
        // names both targets, in the order of their lines, and the body tells of both. The errors
        // finding has no change= at all and is not taken as unchanged.
        QTest::newRow("one unchanged and one new: critical")
            << QStringList{"@finding damage /pool u-1 scrub count=16 change=unchanged",
                           "@finding errors /home u-2 error\\040record errors=2 marked=yes"}
            << true << "Tidewick found a problem on /pool and /home" << true
            << QStringList{"The scrub of /pool",
                           "The error record of /home holds 2 errors. It is marked for a full "
                           "check at its next mount"};
        // With no count= the sentence closes without figures, and repair= supplies the tool's
        // name. The step's \040 becomes a space in the text, since a bare space would end the
        // field.
        QTest::newRow("a damaged unmounted device names its repair tool")
            << QStringList{"@finding damage /dev/sdb1 u-3 read-only\\040check repair=e2fsck"} << true
            << "Tidewick found a problem on /dev/sdb1" << true
            << QStringList{"The read-only check of /dev/sdb1 found data that cannot be read back or repaired.",
                           "repair it with e2fsck while it is unmounted"};
        QTest::newRow("errors not marked say what to run")
            << QStringList{"@finding errors / u-4 error\\040record errors=1 marked=no"} << true
            << "Tidewick found a problem on /" << true
            << QStringList{"The error record of / holds 1 error.", "Run e2fsck -f on it while it is unmounted"};
        // The kind is "errors" as in the row before, but the step device stats gets a sentence of
        // its own: new=3 leads and the total, errors=5, follows in brackets.
        QTest::newRow("new device errors")
            << QStringList{"@finding errors /pool u-1 device\\040stats errors=5 new=3"} << true
            << "Tidewick found a problem on /pool" << true
            << QStringList{"The device error counters of /pool show 3 new errors (5 in all).", "scrubs it"};
        // A disk has "-" where a filesystem has its id. Each figure picks its own singular or
        // plural: 8 sectors, 1 sector.
        QTest::newRow("a disk's health")
            << QStringList{"@finding health /dev/sda - health model=WD\\040Blue reallocated=8 pending=1"} << true
            << "Tidewick found a problem on /dev/sda" << true
            << QStringList{
                   "The disk /dev/sda (WD Blue) reports a problem in its own health record: 8 reallocated "
                   "sectors, 1 sector waiting to be reallocated. The disk may be failing"};
        // Some figures turn into words without their number: critical-warning=4 reads "a critical
        // warning" and percentage-used=100 "its rated wear used up", while media-errors keeps its
        // 17.
        QTest::newRow("an NVMe drive's health, grown")
            << QStringList{"@finding health /dev/nvme0n1 - health model=TW\\040NVMe verdict=failing media-errors=17 "
                           "critical-warning=4 percentage-used=100 self-test=failed change=grown since=2026-12-01"}
            << true << "Tidewick found a problem on /dev/nvme0n1" << true
            << QStringList{"The disk /dev/nvme0n1 (TW NVMe) reports a problem in its own health record: its own "
                           "verdict is that it is failing, 17 media errors, a critical warning, its rated wear used "
                           "up, a failed self-test. It has grown since the check before. The disk may be failing"};
        QTest::newRow("a disk's health unchanged is a normal reminder")
            << QStringList{"@finding health /dev/sda - health reallocated=8 uncorrectable=2 change=unchanged"} << true
            << "Reminder: still a problem on /dev/sda" << false
            << QStringList{
                   "8 reallocated sectors, 2 uncorrectable sectors. Nothing has changed since the check before."};
        // The failure comes first in the input, yet the damage decides the summary, which names /a
        // and leaves /b out. The order of the lines must not decide which kind wins.
        QTest::newRow("a problem wins over a failure")
            << QStringList{"@finding failed /b u-5 trim", "@finding damage /a u-1 scrub count=1"} << true
            << "Tidewick found a problem on /a" << true << QStringList{"The scrub of /a"};
        // With check false the summary says "optimising"; the next row has the same kind with
        // check true and says "checking". Neither is critical.
        QTest::newRow("a failure") << QStringList{"@finding failed /b u-5 trim"} << false
                                   << "Tidewick could not finish optimising /b" << false
                                   << QStringList{"The step trim on /b could not do its work.", "Nothing was lost"};
        QTest::newRow("a failed check") << QStringList{"@finding failed /dev/sdb1 u-3 read-only\\040check"} << true
                                        << "Tidewick could not finish checking /dev/sdb1" << false
                                        << QStringList{"The step read-only check on /dev/sdb1 could not do its work."};
        QTest::newRow("a check that could not look")
            << QStringList{"@finding not-checked /pool u-1 scrub reason=busy"} << true
            << "Tidewick could not check /pool" << false
            << QStringList{"The step scrub could not look at /pool: another Tidewick job was working on it."};
        // The first line lacks its id and step, the second has all its fields but an unknown kind.
        // Both are dropped whole, and neither turns into a failure notice.
        QTest::newRow("a malformed finding is none")
            << QStringList{"@finding damage /pool", "@finding nonsense /pool u-1 scrub"} << true << "" << false
            << QStringList{};
    }

    // An empty summary in the row means that no notice may come, and the test ends once that is
    // confirmed. Otherwise each body part is sought from the end of the one before, so parts that
    // are present but in the wrong order, or overlapping, fail.
    void notices() {
        QFETCH(QStringList, lines);
        QFETCH(bool, check);
        QFETCH(QString, summary);
        QFETCH(bool, critical);
        QFETCH(QStringList, bodyHolds);
        const auto notice = noticeFor(findingsOf(lines), check);
        QCOMPARE(notice.has_value(), !summary.isEmpty());
        if (!notice) return;
        QCOMPARE(notice->summary, summary);
        QCOMPARE(notice->critical, critical);
        qsizetype at = 0;
        for (const QString& part : bodyHolds) {
            const qsizetype found = notice->body.indexOf(part, at);
            QVERIFY2(found >= 0, qPrintable("\"" + part + "\" not in order in: " + notice->body));
            at = found + part.size();
        }
        // Whatever its kind, a notice must leave its user with somewhere to go: the program to
        // open, or word of the next run.
        QVERIFY2(notice->body.contains("Tidewick Disks") || notice->body.contains("next run"),
                 qPrintable(notice->body));
    }

    // A target is shown as the lines show it: its controls and bidi controls
    // escaped, whole in the body and cut in the middle in the one-line summary.
    void hostileTargets_data() {
        QTest::addColumn<QString>("target");  // as the finding's field writes it
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("summary");
        // The escaped space is decoded, but tags and the entity stay as they are: noticeFor gives
        // plain text, and escaping for markup is the separate step that bodyMarkupEscaped tests.
        QTest::newRow("markup") << "/mnt/<b>x</b>\\040&amp;"
                                << "/mnt/<b>x</b> &amp;"
                                << "Tidewick found a problem on /mnt/<b>x</b> &amp;";
        // The three octal bytes are the UTF-8 form of U+202E, which reverses the text after it.
        // Unlike \040 they stay escaped in both texts, so the name cannot pass for one with
        // another ending.
        QTest::newRow("bidi controls") << "/mnt/a\\342\\200\\256gpj.exe"
                                       << "/mnt/a\\342\\200\\256gpj.exe"
                                       << "Tidewick found a problem on /mnt/a\\342\\200\\256gpj.exe";
        QTest::newRow("a newline") << "/mnt/a\\012b"
                                   << "/mnt/a\\012b"
                                   << "Tidewick found a problem on /mnt/a\\012b";
        const QString longName = "/mnt/" + QString(300, 'x') + "/end";
        // The summary keeps 60 characters of the 309: 29 at the front ("/mnt/" and 24 x), the
        // ellipsis, and 30 at the end (26 x and "/end"). The body has the name whole.
        QTest::newRow("very long") << longName << longName
                                   << "Tidewick found a problem on /mnt/" + QString(24, 'x') + QChar(0x2026) +
                                          QString(26, 'x') + "/end";
        // Cut between whole characters, however many UTF-16 units each takes.
        const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80");
        const QString wideName = "/mnt/x" + smile.repeated(100) + "/end";
        // Again 60 characters: 6 + 23, the ellipsis, 26 + 4. Each smile takes two UTF-16 units, so
        // the result is 109 units long; a cut that counted units would keep fewer smiles and could
        // split a surrogate pair.
        QTest::newRow("very long, of wide characters")
            << wideName << wideName
            << "Tidewick found a problem on /mnt/x" + smile.repeated(23) + QChar(0x2026) + smile.repeated(26) + "/end";
    }

    void hostileTargets() {
        QFETCH(QString, target);
        QFETCH(QString, shown);
        QFETCH(QString, summary);
        // The target goes into the line as it stands, so a row must write its spaces as \040; a
        // bare one would shift the fields after it.
        const auto notice =
            noticeFor(findingsOf({"@finding errors " + target + " u-1 error\\040record errors=1"}), true);
        QVERIFY(notice);
        QCOMPARE(notice->summary, summary);
        // The full name must stand at the very start of the body, so this also fails if the body
        // cuts a long name as the summary does.
        QVERIFY2(notice->body.startsWith("The error record of " + shown + " holds 1 error."), qPrintable(notice->body));
        // No control of the name's reaches the notice.
        for (const QString& text : {notice->summary, notice->body})
            for (const QChar c : text) {
                // This covers newlines too, so the body of such a notice is a single line. Bidi
                // controls are in another Unicode category (format characters) and need the check
                // by range below.
                QVERIFY(c.category() != QChar::Other_Control);
                QVERIFY(!(c.unicode() >= 0x202a && c.unicode() <= 0x202e) &&
                        !(c.unicode() >= 0x2066 && c.unicode() <= 0x2069));
            }
    }

    void bodyMarkupEscaped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "The scrub of /home"
                               << "The scrub of /home";
        // The quotes stay as they are: the expected text escapes just the angle brackets and the
        // ampersand.
        QTest::newRow("markup") << "<b>Disk is failing.</b> <a href=\"x\">Repair</a>"
                                << "&lt;b&gt;Disk is failing.&lt;/b&gt; &lt;a href=\"x\"&gt;Repair&lt;/a&gt;";
        // An ampersand that already begins an entity is escaped again, "&amp;" to "&amp;amp;", so
        // the user reads the text as it was. The ampersands have to be dealt with before or
        // together with the brackets, or the "&lt;" just made would turn into "&amp;lt;".
        QTest::newRow("an entity stays text") << "&amp; & <img src=\"/dev/zero\">"
                                              << "&amp;amp; &amp; &lt;img src=\"/dev/zero\"&gt;";
    }

    void bodyMarkupEscaped() {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        // The slot has the same name as the function it tests and hides it inside the class, so
        // the namespace must be written out here, as it is for rowWords below.
        QCOMPARE(standin::bodyMarkupEscaped(text), escaped);
    }

    void rowWords_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("words");
        QTest::newRow("damage") << "@finding damage /a u scrub count=16"
                                << "damage found: 16 damaged blocks";
        // Without count= the colon goes as well, so the row never ends in a bare "damage found:".
        QTest::newRow("damage without a count") << "@finding damage /a u online\\040check"
                                                << "damage found";
        QTest::newRow("errors") << "@finding errors /a u error\\040record errors=2"
                                << "errors recorded: 2";
        QTest::newRow("failed") << "@finding failed /a u trim"
                                << "trim failed";
        // The reason is left out of the row's short words; the notice is where "busy" is
        // explained.
        QTest::newRow("not checked") << "@finding not-checked /a u scrub reason=busy"
                                     << "not checked";
    }

    void rowWords() {
        QFETCH(QString, line);
        QFETCH(QString, words);
        // This parses the line without a router, and the check after it ends the test on a
        // malformed line before the empty result is dereferenced.
        const auto finding = disks::parseFinding(line.toStdString());
        QVERIFY(finding);
        QCOMPARE(standin::rowWords(*finding), words);
    }
};

// The guiless main makes a QCoreApplication, so these tests run without a display; they handle
// text and no widgets.
QTEST_GUILESS_MAIN(TestJobFindings)
#include "test_job_findings.moc"
