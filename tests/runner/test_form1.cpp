// The runner's whole pass, in process: every service call in order, for each
// run, voiced and silent.
#include "FakeServices.h"
#include "Form1.h"

#include <QTest>

namespace {

// Each tool command is one trace entry compared as a whole, so a changed switch, switch order or
// spacing fails the row.
const QString Scan = Trace::exec("C:\\WINDOWS\\SCANDSKW.EXE /A /N");
const QString FullDefrag = Trace::exec("C:\\WINDOWS\\DEFRAG.EXE /ALL /DETAILED /NOPROMPT ");
// Differs from Consolidate in one word, /DETAILS against /DETAILED. The two must stay apart here:
// the consolidation after a scan uses this one, the consolidation alone uses the other.
const QString ScanConsolidate = Trace::exec("C:\\WINDOWS\\DEFRAG.EXE /ALL /Q /DETAILS /NOPROMPT ");
const QString Consolidate = Trace::exec("C:\\WINDOWS\\DEFRAG.EXE /ALL /Q /DETAILED /NOPROMPT ");
const QString FilesOnly = Trace::exec("C:\\WINDOWS\\DEFRAG.EXE /ALL /U /NOPROMPT ");

// Must match the form's text to the letter, since contains() on the trace compares whole entries.
// The tests that expect no reminder look for this same string, so a change of wording in the form
// has to be made here too.
const QString Prompt =
    "Show_Message 260 [] This program has been defraging FILES ONLY for the last 20 times ( a quicker and more "
    "efficient way to Defrag ) but it is time you do a Consolidate Free Disk Space for best performance. ( "
    "Consolidation of free space fills in the gaps left behind from deleted, moved, or uninstalled files. This "
    "process is usually very fast, unless you have removed large amounts of programs or files! )  Do you wish to "
    "Consolidate Free Disk Space at this time?(Y/n)";
// Expected only after the answer No. The rows answered Yes and the unseen ones go from the prompt
// straight to the run.
const QString FollowUp =
    "Show_Message 0 [] Tidewick will not remind you again until after 20 times of use. Thank you!";

// All seven settings are read before the run is chosen, so each run that gets past the instance
// check begins with these same nine entries, whatever is stored.
QStringList startUp() {
    return {"Prior_Instance_Running",
            "Set_Pointer busy",
            Trace::get("TimesRan"),
            Trace::get("Scan and Consolidate Only"),
            Trace::get("Consolidate Only"),
            Trace::get("Scan And Full Defrag"),
            Trace::get("No Scan And Full Defrag"),
            Trace::get("Reboot"),
            Trace::get("Computer Voice")};
}

// What a recorded one-time run writes: the counter goes back to 0 and all four flags are cleared,
// whichever of them chose the run. The last key is saved with a small "and" while startUp() reads
// it with "And", so the two meet only if the store ignores letter case in keys.
QStringList oneTimeWrites() {
    return {Trace::save("TimesRan", "0"), Trace::save("Scan and Consolidate Only", "False"),
            Trace::save("Consolidate Only", "False"), Trace::save("Scan And Full Defrag", "False"),
            Trace::save("No Scan and Full Defrag", "False")};
}

// The closing cue is waited for before the pointer goes back to normal, and a restart is requested
// as the last step before the program ends. The voice and the restart are independent of each
// other.
QStringList ending(bool voiced, bool reboot = false) {
    QStringList steps;
    if (voiced) steps << "Play_Cue thankyou.wav wait";
    steps << "Set_Pointer normal";
    if (reboot) steps << "Request_Restart";
    return steps << "End_Program";
}

using Settings = QList<QPair<QString, QString>>;

// What Show_Message gives for a box that nobody could see.
constexpr int Unseen = 0;

}  // namespace

// The tests drive Form_Load() until a ProgramEnded exception stands in for the end of the program,
// then read the trace or the stored settings. QtTest calls the slot with the ending _data first
// and runs its test once for each row. Every test makes its own FakeServices, so no setting or
// trace passes from one test or row to the next.
class TestForm1 : public QObject {
    Q_OBJECT
private slots:
    void wholePass_data();
    void wholePass();
    void secondInstanceEndsAtOnce();
    void rebootOnlyWhenExactlyTrue_data();
    void rebootOnlyWhenExactlyTrue();
    void counter_data();
    void counter();
    void recordedOnlyWhenEveryToolDidItsWork_data();
    void recordedOnlyWhenEveryToolDidItsWork();
    void unrecordedRunGoesOnToItsEnd();
    void runsThatDidNothingNeverReachTheReminder();
};

// Each row gives the stored settings, the answers to the message boxes and the complete trace
// expected from them. The traces are put together from startUp(), the run's own steps, its writes
// and ending(), so a change to a shared part is made in one place.
void TestForm1::wholePass_data() {
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("expected");

    const Settings silent{{"Computer Voice", "OFF"}};
    // Takes the base by value, so each row extends its own copy and `silent` stays as it is.
    auto with = [](Settings base, const QString& key, const QString& value) {
        base << qMakePair(key, value);
        return base;
    };

    // The voice adds three cues, one before the scan, one after it and one at the end. The silent
    // row below has the same commands and writes without them.
    QTest::newRow("EveryThing voiced")
        << Settings{{"Scan And Full Defrag", "True"}} << QList<int>{}
        << startUp() + QStringList{"Play_Cue scanfull.wav", Scan, "Play_Cue scandone.wav", FullDefrag} +
               oneTimeWrites() + ending(true);
    QTest::newRow("EveryThing silent") << with(silent, "Scan And Full Defrag", "True") << QList<int>{}
                                       << startUp() + QStringList{Scan, FullDefrag} + oneTimeWrites() + ending(false);
    // Seeded with the small "and" that the program writes, though the form asks for the key with
    // "And". The row fails if keys are compared by letter case.
    QTest::newRow("Full_Defrag voiced, flag written in the other spelling")
        << Settings{{"No Scan and Full Defrag", "True"}} << QList<int>{}
        << startUp() + QStringList{"Play_Cue fulldefrag.wav", FullDefrag} + oneTimeWrites() + ending(true);
    QTest::newRow("Full_Defrag silent") << with(silent, "No Scan And Full Defrag", "True") << QList<int>{}
                                        << startUp() + QStringList{FullDefrag} + oneTimeWrites() + ending(false);
    // The one pause leaves two entries, at its start and when it is over, so the trace proves that
    // consol.wav waits for its end. The pause belongs to the voice: the silent row has neither
    // entry.
    QTest::newRow("ScanConsolidateOnly voiced, the one pause")
        << Settings{{"Scan and Consolidate Only", "True"}} << QList<int>{}
        << startUp() +
               QStringList{"Play_Cue startscan.wav", Scan,        "Play_Cue scandone.wav", "Pause_Seconds 1",
                           "Pause_Seconds 1 over",   "Play_Cue consol.wav", ScanConsolidate} +
               oneTimeWrites() + ending(true);
    QTest::newRow("ScanConsolidateOnly silent, no pause")
        << with(silent, "Scan and Consolidate Only", "True") << QList<int>{}
        << startUp() + QStringList{Scan, ScanConsolidate} + oneTimeWrites() + ending(false);
    QTest::newRow("NoScanConsolidateOnly voiced")
        << Settings{{"Consolidate Only", "True"}} << QList<int>{}
        << startUp() + QStringList{"Play_Cue consol.wav", Consolidate} + oneTimeWrites() + ending(true);
    QTest::newRow("NoScanConsolidateOnly silent")
        << with(silent, "Consolidate Only", "True") << QList<int>{}
        << startUp() + QStringList{Consolidate} + oneTimeWrites() + ending(false);
    // With nothing stored, no flag chooses a one-time run, the voice is on and the count reads as
    // 0. A normal run writes just the counter, here 0 + 1 = 1, and leaves the flags alone.
    QTest::newRow("Normal_Operations voiced, empty store")
        << Settings{} << QList<int>{}
        << startUp() + QStringList{"Play_Cue startscan.wav", Scan, "Play_Cue scandone.wav", FilesOnly,
                                   Trace::save("TimesRan", "1")} +
               ending(true);
    QTest::newRow("Normal_Operations silent")
        << with(silent, "TimesRan", "5") << QList<int>{}
        << startUp() + QStringList{Scan, FilesOnly, Trace::save("TimesRan", "6")} + ending(false);

    // Consolidate Only is stored first, yet the full defrag without a scan is chosen: the form's
    // own precedence decides, not the order in the store. The other two choices are cleared along
    // with it and do not run later.
    QTest::newRow("several flags: the first in precedence wins, all four cleared")
        << Settings{{"Consolidate Only", "True"},
                    {"Scan and Consolidate Only", "True"},
                    {"No Scan and Full Defrag", "True"},
                    {"Computer Voice", "OFF"}}
        << QList<int>{} << startUp() + QStringList{FullDefrag} + oneTimeWrites() + ending(false);
    // The value must be exactly "True". With "true" the normal run follows, 3 becomes 4, and the
    // flag itself is not rewritten.
    QTest::newRow("a flag in other letter case is no flag")
        << Settings{{"Scan And Full Defrag", "true"}, {"TimesRan", "3"}} << QList<int>{}
        << startUp() + QStringList{"Play_Cue startscan.wav", Scan, "Play_Cue scandone.wav", FilesOnly,
                                   Trace::save("TimesRan", "4")} +
               ending(true);
    // Only the exact "OFF" silences the run, so "off" still brings both cues.
    QTest::newRow("the voice switch in other letter case leaves the voice on")
        << Settings{{"Computer Voice", "off"}, {"Consolidate Only", "True"}} << QList<int>{}
        << startUp() + QStringList{"Play_Cue consol.wav", Consolidate} + oneTimeWrites() + ending(true);

    // The stored 19 and this run make 20, where the reminder falls due. No brings the follow-up
    // box, then the normal run, and the count starts again at 0.
    QTest::newRow("reminder at 19 stored, No")
        << with(silent, "TimesRan", "19") << QList<int>{MessageAnswer::No}
        << startUp() + QStringList{Prompt, FollowUp, Scan, FilesOnly, Trace::save("TimesRan", "0")} + ending(false);
    // The limit is "20 or more", not "exactly 20": a count that has gone past it still brings the
    // reminder.
    QTest::newRow("reminder at 25 stored, voiced, No")
        << Settings{{"TimesRan", "25"}} << QList<int>{MessageAnswer::No}
        << startUp() + QStringList{Prompt, FollowUp, "Play_Cue startscan.wav", Scan, "Play_Cue scandone.wav",
                                   FilesOnly, Trace::save("TimesRan", "0")} +
               ending(true);
    // Yes replaces the normal run by the scan and consolidation, with the writes of a one-time run
    // although no flag was stored. That run also sets the counter to 0, so the reminder does not
    // come back at the next start.
    QTest::newRow("reminder answered Yes runs the scan and consolidation instead")
        << Settings{{"TimesRan", "19"}} << QList<int>{MessageAnswer::Yes}
        << startUp() +
               QStringList{Prompt, "Play_Cue startscan.wav", Scan, "Play_Cue scandone.wav", "Pause_Seconds 1",
                           "Pause_Seconds 1 over", "Play_Cue consol.wav", ScanConsolidate} +
               oneTimeWrites() + ending(true);
    // An unseen box is neither Yes nor No. The normal run goes on without the follow-up, and 19 +
    // 1 = 20 is saved instead of 0, so the next start asks again.
    QTest::newRow("unseen reminder at 19 stored: no answer, the count stays reached")
        << with(silent, "TimesRan", "19") << QList<int>{Unseen}
        << startUp() + QStringList{Prompt, Scan, FilesOnly, Trace::save("TimesRan", "20")} + ending(false);
    QTest::newRow("unseen reminder at 20 stored, voiced: asked again, the count goes on")
        << Settings{{"TimesRan", "20"}} << QList<int>{Unseen}
        << startUp() + QStringList{Prompt, "Play_Cue startscan.wav", Scan, "Play_Cue scandone.wav", FilesOnly,
                                   Trace::save("TimesRan", "21")} +
               ending(true);
    // The last count below the limit: 18 + 1 = 19, so no box is shown.
    QTest::newRow("no reminder at 18 stored") << with(silent, "TimesRan", "18") << QList<int>{}
                                              << startUp() + QStringList{Scan, FilesOnly, Trace::save("TimesRan", "19")} +
                                                     ending(false);
}

// Comparing the complete trace makes an extra, missing or swapped service call fail, not just a
// wrong command.
void TestForm1::wholePass() {
    QFETCH(Settings, settings);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, expected);

    FakeServices services;
    for (const auto& [key, value] : settings) services.seed(key, value);
    services.answers = answers;
    Form1 form(services);
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, form.Form_Load());
    QCOMPARE(services.trace, expected);
}

// The check for a prior instance comes before everything else: the pointer is not set, no setting
// is read, and the stored flag still waits for a later start.
void TestForm1::secondInstanceEndsAtOnce() {
    FakeServices services;
    services.priorInstance = true;
    services.seed("Consolidate Only", "True");
    Form1 form(services);
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, form.Form_Load());
    QCOMPARE(services.trace, (QStringList{"Prior_Instance_Running", "End_Program"}));
    QCOMPARE(services.stored("Consolidate Only"), QString("True"));
}

void TestForm1::rebootOnlyWhenExactlyTrue_data() {
    QTest::addColumn<QString>("reboot");
    QTest::addColumn<bool>("requested");
    QTest::newRow("True") << "True" << true;
    QTest::newRow("true") << "true" << false;
    QTest::newRow("TRUE") << "TRUE" << false;
    QTest::newRow("True with a blank") << "True " << false;
    QTest::newRow("False") << "False" << false;
    QTest::newRow("empty") << "" << false;
}

// Tries each value with a normal and with a one-time run, since the restart must not depend on
// which was chosen. No voice setting is seeded, so both runs are voiced.
void TestForm1::rebootOnlyWhenExactlyTrue() {
    QFETCH(QString, reboot);
    QFETCH(bool, requested);
    for (const bool oneTime : {false, true}) {
        FakeServices services;
        services.seed("Reboot", reboot);
        if (oneTime) services.seed("Scan And Full Defrag", "True");
        Form1 form(services);
        QVERIFY_THROWS_EXCEPTION(ProgramEnded, form.Form_Load());
        // Three entries are enough to tell the two endings apart. A requested restart adds an
        // entry before End_Program, which pushes the closing cue out of the window.
        const QStringList tail = services.trace.mid(services.trace.size() - 3);
        QCOMPARE(tail, requested ? QStringList({"Set_Pointer normal", "Request_Restart", "End_Program"})
                                 : QStringList({"Play_Cue thankyou.wav wait", "Set_Pointer normal", "End_Program"}));
    }
}

// `written` is the counter after a normal run. Text that is no number, or a number too large to
// hold, counts as 0 and is replaced by 1.
void TestForm1::counter_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("reminder");
    QTest::newRow("empty counts as 0") << "" << "1" << false;
    QTest::newRow("leading zero") << "07" << "8" << false;
    QTest::newRow("18") << "18" << "19" << false;
    QTest::newRow("19 brings the reminder") << "19" << "0" << true;
    QTest::newRow("letters count as 0") << "lots" << "1" << false;
    QTest::newRow("thirty digits count as 0") << "123456789012345678901234567890" << "1" << false;
    // A negative count is taken as it is, -5 + 1 = -4, and lies far below the limit.
    QTest::newRow("negative") << "-5" << "-4" << false;
    // Adding 1 to this value would overflow a signed 32-bit number. The row holds the form to
    // seeing the limit as reached, not to wrapping round to a negative count that would skip the
    // reminder.
    QTest::newRow("largest that fits") << "2147483647" << "0" << true;
}

void TestForm1::counter() {
    QFETCH(QString, stored);
    QFETCH(QString, written);
    QFETCH(bool, reminder);

    // No answers are given to the fake. The follow-up expected with each reminder shows that the
    // box is then answered as with No, which is why `written` is 0 in those rows.
    FakeServices services;
    services.seed("TimesRan", stored);
    Form1 form(services);
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, form.Form_Load());
    QCOMPARE(services.stored("TimesRan"), written);
    QCOMPARE(services.trace.contains(Prompt), reminder);
    QCOMPARE(services.trace.contains(FollowUp), reminder);
    QVERIFY(services.trace.contains(FilesOnly));
}

// Fixes which exit codes count as work done. The codes 0, 1, 2, 17 and -2 let the run be recorded;
// -1 for a tool that did not start, 3 for not permitted and 4 for stopped do not.
void TestForm1::recordedOnlyWhenEveryToolDidItsWork_data() {
    QTest::addColumn<QString>("flag");  // empty: the normal run
    QTest::addColumn<int>("scanExit");
    QTest::addColumn<int>("defragExit");
    QTest::addColumn<QString>("why");  // empty: the run is recorded
    const QString notStarted = "C:\\WINDOWS\\SCANDSKW.EXE /A /N could not be started";
    for (const QString flag : {"Scan And Full Defrag", ""}) {
        const QString run = flag.isEmpty() ? "normal run, " : "one-time run, ";
        // The message quotes the command without the blank that ends it in FullDefrag and
        // FilesOnly.
        const QString defrag = flag.isEmpty() ? "C:\\WINDOWS\\DEFRAG.EXE /ALL /U /NOPROMPT"
                                              : "C:\\WINDOWS\\DEFRAG.EXE /ALL /DETAILED /NOPROMPT";
        QTest::newRow(qPrintable(run + "all done")) << flag << 0 << 0 << QString();
        QTest::newRow(qPrintable(run + "a problem found")) << flag << 1 << 0 << QString();
        QTest::newRow(qPrintable(run + "a step failed")) << flag << 0 << 2 << QString();
        QTest::newRow(qPrintable(run + "a tool's own code")) << flag << 0 << 17 << QString();
        // Only -1 means that the tool did not start. Other negative codes, such as -2, are the
        // tool's own and do not keep the run from being recorded.
        QTest::newRow(qPrintable(run + "a negative code of a tool's own")) << flag << -2 << 0 << QString();
        QTest::newRow(qPrintable(run + "scan could not be started")) << flag << -1 << 0 << notStarted;
        QTest::newRow(qPrintable(run + "defrag not permitted"))
            << flag << 0 << 3 << defrag + " was not permitted to work (exit code 3)";
        QTest::newRow(qPrintable(run + "defrag stopped"))
            << flag << 1 << 4 << defrag + " was stopped before its end (exit code 4)";
        // Both reasons go into one message, in the order in which the tools ran.
        QTest::newRow(qPrintable(run + "neither did its work"))
            << flag << -1 << 3 << notStarted + "; " + defrag + " was not permitted to work (exit code 3)";
    }
}

void TestForm1::recordedOnlyWhenEveryToolDidItsWork() {
    QFETCH(QString, flag);
    QFETCH(int, scanExit);
    QFETCH(int, defragExit);
    QFETCH(QString, why);
    FakeServices services;
    services.seed("TimesRan", "7");
    if (!flag.isEmpty()) services.seed(flag, "True");
    // exitCodes gives a code to one command by its exact text, and exitCode covers the defrag
    // command, so the two tools can fail separately.
    services.exitCodes["C:\\WINDOWS\\SCANDSKW.EXE /A /N"] = scanExit;
    services.exitCode = defragExit;
    Form1 form(services);
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, form.Form_Load());

    const QStringList errors = services.trace.filter(QRegularExpression("^Error_Line "));
    const QStringList saves = services.trace.filter(QRegularExpression("^Settings_Save "));
    if (why.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        // A normal run saves the counter only; a one-time run saves the counter and the four
        // flags.
        QCOMPARE(saves.size(), flag.isEmpty() ? 1 : 5);
        QCOMPARE(services.stored("TimesRan"), flag.isEmpty() ? QString("8") : QString("0"));
        if (!flag.isEmpty()) QCOMPARE(services.stored(flag), QString("False"));
    } else {
        QCOMPARE(errors, QStringList{"Error_Line the run was not recorded and is chosen again at the next start: " +
                                     why});
        // Nothing at all may be saved, not even the counter. The untouched flag and count are what
        // make the next start choose the same run again.
        QCOMPARE(saves, QStringList());
        QCOMPARE(services.stored("TimesRan"), QString("7"));
        if (!flag.isEmpty()) QCOMPARE(services.stored(flag), QString("True"));
    }
}

// Not recorded, the run still plays its cues, starts its next tool, asks for
// the restart and ends as a recorded one does.
void TestForm1::unrecordedRunGoesOnToItsEnd() {
    FakeServices services;
    services.seed("Scan and Consolidate Only", "True");
    services.seed("Reboot", "True");
    services.exitCodes["C:\\WINDOWS\\SCANDSKW.EXE /A /N"] = 4;
    Form1 form(services);
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, form.Form_Load());
    // The scan was stopped, yet the consolidation still starts. The error line comes after the
    // last tool, where the saves would have been, and before the closing cue.
    const QStringList expected =
        startUp() +
        QStringList{"Play_Cue startscan.wav", Scan, "Play_Cue scandone.wav", "Pause_Seconds 1",
                    "Pause_Seconds 1 over", "Play_Cue consol.wav", ScanConsolidate,
                    "Error_Line the run was not recorded and is chosen again at the next start: "
                    "C:\\WINDOWS\\SCANDSKW.EXE /A /N was stopped before its end (exit code 4)"} +
        ending(true, true);
    QCOMPARE(services.trace, expected);
    QCOMPARE(services.stored("Scan and Consolidate Only"), QString("True"));
    // The counter was not seeded, so its absence shows that not even a 0 was written.
    QVERIFY(!services.has("TimesRan"));
}

// Twenty-five starts at which the tools were not permitted count nothing;
// the reminder comes only after runs that did their work.
void TestForm1::runsThatDidNothingNeverReachTheReminder() {
    FakeServices services;
    // Two counted runs away from the reminder, so a start that is wrongly counted shows up at once
    // as 19.
    services.seed("TimesRan", "18");
    services.seed("Computer Voice", "OFF");
    for (int start = 0; start < 25; ++start) {
        services.trace.clear();
        // Alternates the two codes, beginning with a tool that did not start, and applies them to
        // both tools.
        services.exitCode = start % 2 ? Form1::ToolNotPermitted : Form1::ToolNotStarted;
        Form1 form(services);
        QVERIFY_THROWS_EXCEPTION(ProgramEnded, form.Form_Load());
        QVERIFY(!services.trace.contains(Prompt));
        QCOMPARE(services.stored("TimesRan"), QString("18"));
    }
    services.exitCode = 0;
    // With working tools the count moves again: 18 + 1 = 19 without a reminder, then 19 + 1 = 20
    // with one, after which 0 is saved. The trace is cleared before each start, so the check after
    // the loop sees the last start only.
    for (const QString expected : {"19", "0"}) {
        services.trace.clear();
        Form1 form(services);
        QVERIFY_THROWS_EXCEPTION(ProgramEnded, form.Form_Load());
        QCOMPARE(services.stored("TimesRan"), expected);
    }
    QVERIFY(services.trace.contains(Prompt));
}

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestForm1)
#include "test_form1.moc"
