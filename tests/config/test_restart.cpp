// The configurator's window in process, with the recording fake: start-up,
// every check box, the menu, closing and the About box.
#include "AboutBox.h"
#include "ClickableImage.h"
#include "FakeServices.h"
#include "WrappingCheckBox.h"
#include "restart.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

using Settings = QList<QPair<QString, QString>>;

// How a run that reaches its end finishes, here after a one-time choice: the pointer is put back
// first, then the program ends. The fake notes End_Program and a ProgramEnded exception follows,
// so nothing can come after it in a trace.
const QStringList Ends{"Set_Pointer normal", "End_Program"};

// Builds the whole trace expected when a one-time box is ticked. The saves stand between the busy
// pointer and the sound, so the choice is stored before the pause begins. The "over" entry marks a
// pause that ran its full length, and whatever happens during the pause is recorded between the
// two Pause_Seconds entries. With one save the list has seven entries.
QStringList oneTimeTrace(const QStringList& writes) {
    return QStringList{"Set_Pointer busy"} + writes +
           QStringList{"Play_Cue closing.wav", "Pause_Seconds 0.7", "Pause_Seconds 0.7 over"} + Ends;
}

// The trace of closing without a choice. It holds no save, and its pause is 0.5 seconds where a
// one-time choice has 0.7, so the two sequences cannot be mistaken for each other.
const QStringList ClosingTrace{"Set_Pointer busy", "Play_Cue closing.wav", "Pause_Seconds 0.5",
                               "Pause_Seconds 0.5 over", "Set_Pointer normal", "End_Program"};

// A window over a fake, with the stored settings given, loaded as at start.
struct Fixture {
    // Declared before the window on purpose of lifetime: members are destroyed in reverse order,
    // so the window goes first and the fake it was built on is still there while it does.
    FakeServices services;
    std::unique_ptr<restart> window;

    // The settings must be seeded before Form_Load, which reads them. Seeding leaves no entry in
    // the trace, so after this constructor the trace holds just what loading did. A key that is
    // not given stays missing, which differs from a key stored with an empty value.
    explicit Fixture(const Settings& settings = {}) {
        for (const auto& [key, value] : settings) services.seed(key, value);
        window = std::make_unique<restart>(services);
        window->Form_Load();
    }

    // Turns the number in a box's name into the box: box(7) reads index 6 and gives Check7. The
    // number must be from 1 to 8, as nothing checks it.
    WrappingCheckBox* box(int number) const {
        WrappingCheckBox* boxes[] = {window->Check1, window->Check2, window->Check3, window->Check4,
                                     window->Check5, window->Check6, window->Check7, window->Check8};
        return boxes[number - 1];
    }

    // The trace from this point on.
    QStringList since(qsizetype start) const { return services.trace.mid(start); }
};

}  // namespace

// Drives the window through its real widgets and judges it mainly by the calls the fake recorded.
// Each test builds its own fake and window, so none depends on another or on their order. The
// usual pattern is to note the trace's length, act, and compare the entries added since. Where an
// action ends the program, the test expects ProgramEnded to come out of the very call that acted.
// Actions scheduled on the fake run inside a pause, which is how clicks that arrive while the
// window waits are played.
class TestRestart : public QObject {
    Q_OBJECT
private slots:
    void startUp_data();
    void startUp();
    void secondInstanceShowsNothing();
    void oneTimeBoxes_data();
    void oneTimeBoxes();
    void runCount_data();
    void runCount();
    void toggles_data();
    void toggles();
    void twoOneTimeBoxesWithinThePause();
    void secondClickOnThePausingBox();
    void toggleDuringThePause();
    void closeRequestInsideTheClosingPause();
    void closingPaths_data();
    void closingPaths();
    void readmeCommandLine();
    void readmeViewerMissing_data();
    void readmeViewerMissing();
    void readmeViewerFailsAfterTheWindowClosed();
    void aboutBox();
    void aboutPicture();
    void layout_data();
    void layout();
    void captionsAndTooltips();
    void label();
    void keyboard();
    void hiddenButtonsDoNothing();
    void windowColours();
};

// The stored words must match exactly: "True" ticks Check7 and "OFF" ticks Check8, while other
// case or added blanks tick nothing. The writes column is filled where a box gets ticked, because
// ticking it at start runs the same handler as a click and saves the value again. With both
// ticked, Check8 comes last and its message is the one left in the label.
void TestRestart::startUp_data() {
    QTest::addColumn<QString>("reboot");
    QTest::addColumn<QString>("voice");
    QTest::addColumn<bool>("check7");
    QTest::addColumn<bool>("check8");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("writes");

    QTest::newRow("neither") << "" << "" << false << false << "" << QStringList{};
    QTest::newRow("reboot") << "True" << "ON" << true << false << "Will Reboot Machine when finished."
                            << QStringList{Trace::save("Reboot", "True")};
    QTest::newRow("voice off") << "False" << "OFF" << false << true << "Will silence that awful voice."
                               << QStringList{Trace::save("Computer Voice", "OFF")};
    QTest::newRow("both") << "True" << "OFF" << true << true << "Will silence that awful voice."
                          << QStringList{Trace::save("Reboot", "True"), Trace::save("Computer Voice", "OFF")};
    QTest::newRow("lower case") << "true" << "off" << false << false << "" << QStringList{};
    QTest::newRow("blanks around") << " True" << "OFF " << false << false << "" << QStringList{};
    QTest::newRow("upper case") << "TRUE" << "Off" << false << false << "" << QStringList{};
}

void TestRestart::startUp() {
    QFETCH(QString, reboot);
    QFETCH(QString, voice);
    QFETCH(bool, check7);
    QFETCH(bool, check8);
    QFETCH(QString, label);
    QFETCH(QStringList, writes);

    // Both keys are always seeded here, so the "neither" row tests values that are present but
    // empty, not missing keys.
    Fixture f(Settings{{"Reboot", reboot}, {"Computer Voice", voice}});
    QCOMPARE(f.window->Check7->isChecked(), check7);
    QCOMPARE(f.window->Check8->isChecked(), check8);
    QCOMPARE(f.window->Label1->text(), label);

    // Both values are read before either box is ticked.
    QStringList expected{"Prior_Instance_Running", Trace::get("Reboot"), Trace::get("Computer Voice")};
    // Each box ticked at start adds its save and a pointer reset. The "both" row therefore expects
    // three entries for the reads and four more, seven in all.
    for (const QString& write : writes) expected << write << "Set_Pointer normal";
    QCOMPARE(f.services.trace, expected);
    // Saving again at start must not change what was stored, including values that were not
    // recognised, such as " True".
    QCOMPARE(f.services.stored("Reboot"), reboot);
    QCOMPARE(f.services.stored("Computer Voice"), voice);
    for (int other : {1, 2, 3, 4, 5, 6}) QVERIFY(!f.box(other)->isChecked());
}

// Builds the window without the Fixture, because the flag for a running instance must be set
// before Form_Load and the load itself is expected to throw.
void TestRestart::secondInstanceShowsNothing() {
    FakeServices services;
    services.priorInstance = true;
    // With this value a load that went on past the instance check would tick Check7 and read the
    // store, and the checks below would show it.
    services.seed("Reboot", "True");
    restart window(services);
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, window.Form_Load());
    QCOMPARE(services.trace, (QStringList{"Prior_Instance_Running", "End_Program"}));
    QVERIFY(!window.Check7->isChecked());
    QVERIFY(!window.isVisible());
}

// The test starts with TimesRan at "12", and the last column tells what becomes of it: Check1 sets
// it to "0", Check3 and Check4 empty it, and Check5 and Check6 leave "12". The saves are compared
// in order, so a choice's flag has to be written before the count is emptied.
void TestRestart::oneTimeBoxes_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QString>("timesRanAfter");

    QTest::newRow("Check1 resets") << 1
                                   << QStringList{Trace::save("TimesRan", "0"),
                                                  Trace::save("Scan and Consolidate Only", "False"),
                                                  Trace::save("Consolidate Only", "False"),
                                                  Trace::save("Scan And Full Defrag", "False"),
                                                  Trace::save("No Scan and Full Defrag", "False")}
                                   << "0";
    QTest::newRow("Check3 consolidate only")
        << 3 << QStringList{Trace::save("Consolidate Only", "True"), Trace::save("TimesRan", "")} << "";
    QTest::newRow("Check4 full defrag without scan")
        << 4 << QStringList{Trace::save("No Scan and Full Defrag", "True"), Trace::save("TimesRan", "")} << "";
    QTest::newRow("Check5 scan and consolidate")
        << 5 << QStringList{Trace::save("Scan and Consolidate Only", "True")} << "12";
    QTest::newRow("Check6 scan and full defrag") << 6 << QStringList{Trace::save("Scan And Full Defrag", "True")}
                                                 << "12";
}

void TestRestart::oneTimeBoxes() {
    QFETCH(int, box);
    QFETCH(QStringList, writes);
    QFETCH(QString, timesRanAfter);

    // "Consolidate Only" starts as "True" so that the reset by Check1 has something to clear, and
    // so that the other choices can be seen to leave it alone.
    Fixture f(Settings{{"TimesRan", "12"}, {"Reboot", "False"}, {"Computer Voice", "OFF"}, {"Consolidate Only", "True"}});
    const qsizetype start = f.services.trace.size();
    QString labelDuringPause;
    bool labelVisible = false;
    // Time 0 is already due when the pause begins, so this runs at its start. The values are only
    // copied here and compared later: a failing QCOMPARE returns from the function it stands in,
    // which would be the lambda and not the test. The window is never shown in this test, so
    // isVisibleTo is asked, which tells whether the label would be seen if its window were.
    f.services.schedule(0, [&] {
        labelDuringPause = f.window->Label1->text();
        labelVisible = f.window->Label1->isVisibleTo(f.window.get());
    });

    // The box's handler runs inside setChecked, pause and all, so the exception that marks the
    // program's end comes out of this call.
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, f.box(box)->setChecked(true));
    QCOMPARE(f.since(start), oneTimeTrace(writes));
    QCOMPARE(labelDuringPause, QString("Done!"));
    QVERIFY(labelVisible);
    QCOMPARE(f.services.stored("TimesRan"), timesRanAfter);
    // Neither the reset nor a choice touches the lasting options.
    QCOMPARE(f.services.stored("Reboot"), QString("False"));
    QCOMPARE(f.services.stored("Computer Voice"), QString("OFF"));
    // A choice sets only its own flag.
    QCOMPARE(f.services.stored("Consolidate Only"), QString(box == 1 ? "False" : "True"));
}

// Tells a missing key from one with an empty value; both are shown as 0. Any other text is shown
// as it is stored, without being read as a number.
void TestRestart::runCount_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("missing") << false << "" << "0";
    QTest::newRow("empty") << true << "" << "0";
    QTest::newRow("17") << true << "17" << "17";
    QTest::newRow("not a number") << true << "abc 1" << "abc 1";
}

void TestRestart::runCount() {
    QFETCH(bool, present);
    QFETCH(QString, stored);
    QFETCH(QString, shown);

    Fixture f(present ? Settings{{"TimesRan", stored}} : Settings{});
    // The second round works only because the box unticks itself: setChecked(true) on a box that
    // is still ticked changes nothing and would run no handler.
    for (int click = 0; click < 2; ++click) {
        const qsizetype start = f.services.trace.size();
        f.window->Check2->setChecked(true);
        QCOMPARE(f.window->Label1->text(), "Tidewick has ran " + shown + " times since you did a Full Defrag!");
        QVERIFY(!f.window->Check2->isChecked());
        // Read afresh each time; nothing written, no pointer, no sound.
        QCOMPARE(f.since(start), QStringList{Trace::get("TimesRan")});
    }
    // Asking for the count must not create the key: in the "missing" row it is still missing after
    // two clicks.
    QCOMPARE(f.services.has("TimesRan"), present);
    // The store changes behind the window's back, as when the count moves on while the window is
    // open. A value kept from the earlier clicks would show here.
    f.services.seed("TimesRan", "18");
    f.window->Check2->setChecked(true);
    QCOMPARE(f.window->Label1->text(), QString("Tidewick has ran 18 times since you did a Full Defrag!"));
}

// Clearing a box adds a Beep between the save and the pointer reset; ticking is silent. Check8
// works the other way round from Check7: ticked stores "OFF" and cleared stores "ON", since the
// box stands for silencing the voice.
void TestRestart::toggles_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("label");

    QTest::newRow("Check7 ticked") << 7 << true << QStringList{Trace::save("Reboot", "True"), "Set_Pointer normal"}
                                   << "Will Reboot Machine when finished.";
    QTest::newRow("Check7 cleared") << 7 << false
                                    << QStringList{Trace::save("Reboot", "False"), "Beep", "Set_Pointer normal"}
                                    << "Will NOT Reboot Machine!";
    QTest::newRow("Check8 ticked") << 8 << true
                                   << QStringList{Trace::save("Computer Voice", "OFF"), "Set_Pointer normal"}
                                   << "Will silence that awful voice.";
    QTest::newRow("Check8 cleared") << 8 << false
                                    << QStringList{Trace::save("Computer Voice", "ON"), "Beep", "Set_Pointer normal"}
                                    << "Will turn that great voice back on!";
}

void TestRestart::toggles() {
    QFETCH(int, box);
    QFETCH(bool, tick);
    QFETCH(QStringList, expected);
    QFETCH(QString, label);

    // Start from the other state, so that the click changes it.
    Fixture f(Settings{{"Reboot", tick ? "False" : "True"}, {"Computer Voice", tick ? "ON" : "OFF"}});
    // Taken after loading, because a row that clears a box starts with it ticked, and that ticking
    // has already put its own save into the trace.
    const qsizetype start = f.services.trace.size();
    QTest::mouseClick(f.box(box), Qt::LeftButton, {}, QPoint(4, f.box(box)->height() / 2));
    QCOMPARE(f.box(box)->isChecked(), tick);
    QCOMPARE(f.since(start), expected);
    QCOMPARE(f.window->Label1->text(), label);
}

// A second choice made during the first one's pause runs its whole sequence nested inside that
// pause. Its End_Program throws through both, so the first pause never reports "over" and the
// program ends once.
void TestRestart::twoOneTimeBoxesWithinThePause() {
    Fixture f(Settings{{"TimesRan", "9"}});
    const qsizetype start = f.services.trace.size();
    const float pauseStart = f.services.clockNow;
    float secondClick = 0;
    // Due 0.3 seconds into the first pause, which leaves 0.4 seconds of it to run when Check6 is
    // ticked.
    f.services.schedule(pauseStart + 0.3f, [&] {
        secondClick = f.services.clockNow;
        f.window->Check6->setChecked(true);
    });

    QVERIFY_THROWS_EXCEPTION(ProgramEnded, f.window->Check4->setChecked(true));
    QCOMPARE(f.since(start),
             (QStringList{"Set_Pointer busy", Trace::save("No Scan and Full Defrag", "True"),
                          Trace::save("TimesRan", ""), "Play_Cue closing.wav", "Pause_Seconds 0.7",
                          // the second click, nested inside the first pause
                          "Set_Pointer busy", Trace::save("Scan And Full Defrag", "True"), "Play_Cue closing.wav",
                          "Pause_Seconds 0.7", "Pause_Seconds 0.7 over", "Set_Pointer normal", "End_Program"}));
    // The second choice does not take back the first: both flags stay stored, and TimesRan stays
    // emptied by Check4.
    QCOMPARE(f.services.stored("No Scan and Full Defrag"), QString("True"));
    QCOMPARE(f.services.stored("Scan And Full Defrag"), QString("True"));
    QCOMPARE(f.services.stored("TimesRan"), QString(""));
    // The program ends 0.7 seconds after the last click, not after the first.
    QVERIFY(f.services.clockNow - secondClick >= 0.7f);
    // The upper bound shows that the 0.4 seconds left of the first pause are not waited out as
    // well, which would make about 1.1 seconds.
    QVERIFY(f.services.clockNow - secondClick < 0.8f);
}

// Unticking a one-time box while its own pause runs has no effect: the trace is that of a single
// click, with no second save, and the flag is not withdrawn.
void TestRestart::secondClickOnThePausingBox() {
    Fixture f;
    const qsizetype start = f.services.trace.size();
    f.services.schedule(0, [&] { f.window->Check5->setChecked(false); });
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, f.window->Check5->setChecked(true));
    QCOMPARE(f.since(start), oneTimeTrace({Trace::save("Scan and Consolidate Only", "True")}));
}

// A lasting option can still be changed while a one-time choice waits. Its handler has no pause
// and does not end the program, so it returns into the first pause, which then runs to its "over"
// entry and ends as usual. Compare twoOneTimeBoxesWithinThePause, where the nested handler is the
// one that ends the program.
void TestRestart::toggleDuringThePause() {
    Fixture f;
    const qsizetype start = f.services.trace.size();
    QString labelAfterToggle;
    f.services.schedule(0, [&] {
        f.window->Check7->setChecked(true);
        labelAfterToggle = f.window->Label1->text();
    });
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, f.window->Check3->setChecked(true));
    QCOMPARE(labelAfterToggle, QString("Will Reboot Machine when finished."));
    QCOMPARE(f.since(start),
             (QStringList{"Set_Pointer busy", Trace::save("Consolidate Only", "True"), Trace::save("TimesRan", ""),
                          "Play_Cue closing.wav", "Pause_Seconds 0.7", Trace::save("Reboot", "True"),
                          "Set_Pointer normal", "Pause_Seconds 0.7 over", "Set_Pointer normal", "End_Program"}));
}

// A close request during the closing pause starts the closing sequence again inside the first.
// Only the inner pause gets its "over" entry, because the inner End_Program throws out through the
// outer one.
void TestRestart::closeRequestInsideTheClosingPause() {
    Fixture f;
    const qsizetype start = f.services.trace.size();
    f.services.schedule(0, [&] { f.window->close(); });
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, f.window->Command4->click());
    QCOMPARE(f.since(start),
             (QStringList{"Set_Pointer busy", "Play_Cue closing.wav", "Pause_Seconds 0.5", "Set_Pointer busy",
                          "Play_Cue closing.wav", "Pause_Seconds 0.5", "Pause_Seconds 0.5 over",
                          "Set_Pointer normal", "End_Program"}));
    QCOMPARE(f.window->Label1->text(), QString("Closing.."));
}

// The numbers select a branch of the switch in closingPaths; 3 is the one that its default branch
// takes.
void TestRestart::closingPaths_data() {
    QTest::addColumn<int>("path");
    QTest::newRow("Close button") << 0;
    QTest::newRow("Alt+C") << 1;
    QTest::newRow("File > Close") << 2;
    QTest::newRow("window close request") << 3;
}

void TestRestart::closingPaths() {
    QFETCH(int, path);
    Fixture f(Settings{{"Reboot", "True"}});
    // The window has to be shown and active here: without an active window there is no focus
    // widget, and the Alt+C path would have nothing to send its key to.
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    const qsizetype start = f.services.trace.size();
    QString labelDuringPause;
    f.services.schedule(0, [&] { labelDuringPause = f.window->Label1->text(); });

    // Wrapped in a lambda so that the exception check has one expression to run, whichever path is
    // taken.
    auto act = [&] {
        switch (path) {
        case 0: QTest::mouseClick(f.window->Command4, Qt::LeftButton); break;
        case 1:
            // A mnemonic presses its button after a short animation.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
            // The button's click comes while these events are processed, so on this path
            // ProgramEnded is thrown out of the wait and not out of keyClick.
            QTest::qWait(500);
            break;
        case 2: f.window->exitme->trigger(); break;
        default: f.window->close(); break;
        }
    };
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, act());
    QCOMPARE(f.since(start), ClosingTrace);
    QCOMPARE(labelDuringPause, QString("Closing.."));
    QCOMPARE(f.services.stored("Reboot"), QString("True"));
}

// The folder has blanks in its name, and the command is expected with the path unquoted, joined by
// a backslash. Each trigger starts the viewer again, with no memory of the first, and the label
// keeps its text.
void TestRestart::readmeCommandLine() {
    Fixture f;
    f.services.programFolder = "/opt/Disk Tools/tide wick";
    f.window->Label1->setText("before");
    const qsizetype start = f.services.trace.size();
    f.window->readme->trigger();
    f.window->readme->trigger();
    const QString started = "Start_Program notepad.exe /opt/Disk Tools/tide wick\\readme.txt style=3";
    QCOMPARE(f.since(start), (QStringList{started, started}));
    QCOMPARE(f.window->Label1->text(), QString("before"));
}

// The viewer that cannot start and the one that ends with an error at once
// (xdg-open that found no program for the file) get the one message; the
// window stays as it was.
void TestRestart::readmeViewerMissing_data() {
    QTest::addColumn<bool>("starts");
    QTest::newRow("xdg-open cannot start") << false;
    QTest::newRow("xdg-open ends with an error at once") << true;
}

void TestRestart::readmeViewerMissing() {
    QFETCH(bool, starts);
    Fixture f;
    // An id of 0 is how the fake reports that the program could not be started; any other number
    // counts as started.
    f.services.startedProgramId = starts ? 4242 : 0;
    const qsizetype start = f.services.trace.size();
    f.window->readme_Click();
    if (starts) {
        QCOMPARE(f.since(start).size(), 1);  // no message while the viewer may still show the file
        // The window leaves this callback with the service when the viewer starts. Calling it
        // plays the viewer's failure, which becomes known only later.
        QVERIFY(f.services.startedProgramFails);
        f.services.startedProgramFails();
    } else {
        QVERIFY(!f.services.startedProgramFails);  // told at once, and never again
    }
    const QStringList trace = f.since(start);
    // Both ways end with two entries, the attempt to start and the message, so the user is told
    // exactly once.
    QCOMPARE(trace.size(), 2);
    QCOMPARE(trace[1], QString("Show_Message 0 [] The read-me file /opt/tidewick/readme.txt cannot be shown: no viewer "
                               "was found (xdg-open could not be started, or it found no program to show the file "
                               "with)."));
    QVERIFY(!f.window->Check7->isChecked());
}

// A viewer that fails after the window is gone tells nobody, and nothing breaks.
void TestRestart::readmeViewerFailsAfterTheWindowClosed() {
    Fixture f;
    f.window->readme_Click();
    QVERIFY(f.services.startedProgramFails);
    // Destroys the window but keeps the fake, and with it the callback the window handed over. The
    // callback must therefore notice that its window is gone before it touches it.
    f.window.reset();
    const qsizetype start = f.services.trace.size();
    f.services.startedProgramFails();
    QCOMPARE(f.since(start), QStringList{});
}

// Follows the box through its life: none at first, one shared by repeated requests while it is
// open, and a new one after OK.
void TestRestart::aboutBox() {
    Fixture f;
    QVERIFY(!f.window->aboutBox());
    f.window->about->trigger();
    AboutBox* first = f.window->aboutBox();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QVERIFY(!first->parentWidget());  // no owner window
    QCOMPARE(first->Label1->text(),
             QString("Tidewick is an overlay program for the built in functions of Windows 95/98's Scan Disk and "
                     "Defrag!  This Configuration program sets the switches that Scan and Defrag Disk uses."));
    f.window->about_Click();
    QCOMPARE(f.window->aboutBox(), first);

    // The window manager's close request does not close it; OK does.
    first->close();
    QVERIFY(first->isVisible());
    // A QPointer turns null when its object is destroyed, which a plain pointer would not show.
    QPointer<AboutBox> watch(first);
    QTest::mouseClick(first->btn_OK, Qt::LeftButton);
    QVERIFY(!f.window->aboutBox());
    // The window forgets the box at once, but the box itself is deleted later, through the event
    // queue. No event loop runs here, so the pending deletion is carried out by hand before it is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(watch.isNull());

    f.window->about_Click();
    AboutBox* second = f.window->aboutBox();
    // The new box is not compared with the first, whose memory is free by now: the same address
    // could be given out again.
    QVERIFY(second);
    QVERIFY(second->isVisible());
    QVERIFY(!second->Label1->text().isEmpty());
    QVERIFY(f.services.trace.filter("Show_Message").isEmpty());
}

void TestRestart::aboutPicture() {
    Fixture f;
    f.window->about_Click();
    AboutBox* box = f.window->aboutBox();
    QCOMPARE(box->Image1->pixmap().size(), QSize(450, 200));
    QCOMPARE(box->Image1->size(), QSize(450, 200));
    // A picture loaded without its colours would still have the right size, so the colours are
    // checked too.
    QVERIFY(!box->Image1->pixmap().toImage().isGrayscale());
    const qsizetype start = f.services.trace.size();
    QTest::mouseClick(box->Image1, Qt::LeftButton);
    QTest::mouseClick(box->Image1, Qt::LeftButton);
    const QString message = "Show_Message 0 [] So...? What'cha looking at??";
    QCOMPARE(f.since(start), (QStringList{message, message}));
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), QString("About"));
    QCOMPARE(box->palette().color(QPalette::Window), QColor(128, 128, 255));
    QCOMPARE(box->Label1->palette().color(QPalette::WindowText), QColor(255, 255, 224));
    QCOMPARE(box->btn_OK->text(), QString("OK Ok.. I seen enough!"));
    QVERIFY(box->btn_OK->sizeHint().width() <= box->btn_OK->width());  // the caption is whole
    // In twips again: 10284 / 15 is 685.6 and rounds to 686, and 5880 / 15 is 392.
    QCOMPARE(box->size(), QSize(qRound(10284 / 15.0), qRound(5880 / 15.0)));
    QCOMPARE(box->font().family(), QString("System"));
    QCOMPARE(box->font().pointSizeF(), 9.6);
    QCOMPARE(box->Label1->font().family(), QString("MS Sans Serif"));
    QCOMPARE(box->Label1->font().pointSizeF(), 9.6);
    QVERIFY(box->Label1->font().bold());
    QVERIFY(box->lbl_Info->text().isEmpty() && box->lbl_InfoValues->text().isEmpty());
    // The missing close button agrees with aboutBox, where a close request leaves the box open.
    QVERIFY(!(box->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(box->windowFlags() & Qt::WindowSystemMenuHint));
}

void TestRestart::layout_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("Check8") << "Check8" << QRect(120, 3120, 2652, 1332);
    QTest::newRow("Check7") << "Check7" << QRect(3240, 3120, 2652, 1332);
    QTest::newRow("Check6") << "Check6" << QRect(3240, 120, 2532, 852);
    QTest::newRow("Check4") << "Check4" << QRect(3240, 960, 2532, 852);
    QTest::newRow("Check2") << "Check2" << QRect(3240, 1920, 2532, 972);
    QTest::newRow("Check1") << "Check1" << QRect(120, 2040, 2892, 852);
    QTest::newRow("Check5") << "Check5" << QRect(120, 240, 3012, 612);
    QTest::newRow("Command4") << "Command4" << QRect(5040, 5040, 852, 372);
    QTest::newRow("Check3") << "Check3" << QRect(120, 1080, 2892, 612);
    QTest::newRow("Label1") << "Label1" << QRect(360, 4560, 2532, 852);
}

void TestRestart::layout() {
    QFETCH(QString, control);
    QFETCH(QRect, twips);
    // The expected pixels hold at 96 DPI alone: 1440 twips make an inch, and 1440 / 96 gives 15
    // twips a pixel. On another screen setting the test stops here instead of failing on every
    // control.
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0);

    Fixture f;
    const QMap<QString, QWidget*> controls{
        {"Check1", f.window->Check1}, {"Check2", f.window->Check2},   {"Check3", f.window->Check3},
        {"Check4", f.window->Check4}, {"Check5", f.window->Check5},   {"Check6", f.window->Check6},
        {"Check7", f.window->Check7}, {"Check8", f.window->Check8},   {"Command4", f.window->Command4},
        {"Label1", f.window->Label1}};
    QWidget* widget = controls.value(control);
    // A name in the data that is not in the map gives a null pointer, which is caught here before
    // it is used.
    QVERIFY(widget);
    // 15 twips a pixel at 96 DPI, rounded.
    const QRect expected(qRound(twips.x() / 15.0), qRound(twips.y() / 15.0), qRound(twips.width() / 15.0),
                         qRound(twips.height() / 15.0));
    // For Check8 the twips 120, 3120, 2652, 1332 give 8, 208, 176.8 and 88.8, so the box is
    // expected at 8, 208 with a size of 177 by 89.
    QCOMPARE(widget->geometry(), expected);
    // Command4 and Label1 are not check boxes: the cast gives null for them and the caption and
    // font checks are skipped.
    if (auto* box = dynamic_cast<WrappingCheckBox*>(widget)) {
        QVERIFY2(box->captionFits(), qPrintable(box->text()));
        QCOMPARE(box->font().family(), QString("MS Sans Serif"));
        QCOMPARE(box->font().pointSizeF(), 7.8);
        QVERIFY(box->font().bold());
    }
    // The client area below the menu bar, and a window the user cannot resize.
    QCOMPARE(f.window->centralWidget()->size(), QSize(qRound(6324 / 15.0), qRound(5616 / 15.0)));
    // Equal smallest and largest sizes are what keeps the user from resizing the window.
    QCOMPARE(f.window->minimumSize(), f.window->maximumSize());
    QVERIFY(!(f.window->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(f.window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(f.window->windowFlags() & Qt::WindowCloseButtonHint);
    // Placed in the centre of the screen.
    const QPoint offCentre = f.window->frameGeometry().center() -
                             QGuiApplication::primaryScreen()->availableGeometry().center();
    // Two pixels are allowed because centres are whole numbers, and halves are lost when window
    // and screen differ in being odd or even.
    QVERIFY2(offCentre.manhattanLength() <= 2, qPrintable(QString("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
}

void TestRestart::captionsAndTooltips() {
    Fixture f;
    restart& w = *f.window;
    QCOMPARE(w.windowTitle(), QString("Tidewick Configuration"));
    // Texts are compared character by character, so trailing and doubled blanks count. The hidden
    // Command2 and Command3 are in the list as well.
    const QList<std::tuple<QAbstractButton*, QString, QString>> expected{
        {w.Check8, "Silence that awful computer voice, PLEASE!",
         "Love that computer voice or hate that computer voice. Turn it on or off here! This setting will be retained "
         "until changed "},
        {w.Check7, "Reboot Machine when done! Recommended for FAT16. ",
         "Reboot the machine after finishing! FAT16 and some Windows 95/98 needs to be restarted. This setting will be "
         "retained until changed"},
        {w.Check6, "Run Scan Disk and a FULL Defrag!",
         "Check this box to run a Scan Disk and a FULL Defrag, including rearrangment of files for faster starting "
         "programs. ( May take a while on some machines )"},
        {w.Check4, "Run a FULL Defrag WITHOUT Scanning disks.",
         "Check this box to run a  FULL Defrag without running  Scan Disk first."},
        {w.Check2, "How many times since I did a Full Defrag?",
         "Check this box to see how many times Tidewick has been run."},
        {w.Check1, "Reset Tidewick back to default.",
         "Check this box to reset Tidewick to normal operations. Tidewick will run 20 times before doing a "
         "Consolidate free disk space"},
        {w.Check5, "Run ScanDisk AND Consolidate free space this time.",
         "Check this box and this selection will be saved and Config will exit. The next time Tidewick is ran it "
         "will Consolidate space. "},
        {w.Command4, "&Close", "Click this to cancel and quit with out saving."},
        {w.Command3, "&Shutdown Now", ""},
        {w.Command2, "&Reboot Now", ""},
        {w.Check3, "Just Consolidate free space this time!",
         "Check this box and this selection will be saved and Config will exit. The next time Tidewick is ran it "
         "will Consolidate space only "},
    };
    for (const auto& [button, caption, tooltip] : expected) {
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->toolTip(), tooltip);
    }
    QCOMPARE(w.Label1->toolTip(), QString("Look here for messages, or comfirmation of actions."));
    QCOMPARE(w.file_->title(), QString("&File"));
    // The list must match in content and order; a separator would appear in it as an action of its
    // own and fail the comparison.
    QCOMPARE(w.file_->actions(), (QList<QAction*>{w.readme, w.about, w.exitme}));
    QCOMPARE(w.readme->text(), QString("&Readme.txt"));
    QCOMPARE(w.about->text(), QString("&About"));
    QCOMPARE(w.exitme->text(), QString("&Close"));
}

void TestRestart::label() {
    Fixture f;
    QLabel* label = f.window->Label1;
    QCOMPARE(label->frameShape(), QFrame::Box);
    QCOMPARE(label->lineWidth(), 1);
    QVERIFY(label->alignment() & Qt::AlignHCenter);
    QVERIFY(label->wordWrap());
    QVERIFY(!label->autoFillBackground());
    QVERIFY(label->isVisibleTo(f.window.get()));
    // Every message the window can show fits whole inside the fixed box.
    const QRect inside = label->contentsRect();
    for (const char* message :
         {"Tidewick has ran 2147483647 times since you did a Full Defrag!", "Will Reboot Machine when finished.",
          "Will NOT Reboot Machine!", "Will silence that awful voice.", "Will turn that great voice back on!",
          "Done!", "Closing.."}) {
        // The first message carries 2147483647, the largest signed 32-bit number, as the longest
        // count to allow for.
        label->setText(message);
        const QRect needed =
            label->fontMetrics().boundingRect(inside, int(label->alignment()) | Qt::TextWordWrap, label->text());
        QVERIFY2(inside.contains(needed), qPrintable(message));
        // Setting a text must not move or resize the label: 360, 4560, 2532 and 852 twips give 24,
        // 304, 169 and 57.
        QCOMPARE(label->geometry(), QRect(24, 304, 169, 57));
    }
}

void TestRestart::keyboard() {
    Fixture f;
    restart& w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.Check3));

    // Check3 stands at both ends because nine Tabs must lead round the ring back to it. The hidden
    // buttons have no place in it.
    const QList<QWidget*> order{w.Check3, w.Command4, w.Check5, w.Check1, w.Check2,
                                w.Check4, w.Check6,   w.Check7, w.Check8, w.Check3};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
    }
    // Esc does nothing; no button is the window's default.
    const qsizetype start = f.services.trace.size();
    QTest::keyClick(&w, Qt::Key_Escape);
    QTest::keyClick(w.Check3, Qt::Key_Return);
    QCOMPARE(f.since(start), QStringList{});
    QVERIFY(!w.Command4->isDefault());
    // Space works the box with the focus.
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, QTest::keyClick(w.Check3, Qt::Key_Space));
    // Entry 0 is the busy pointer, so the first save is entry 1. value() gives an empty string
    // when the trace is shorter, which fails the comparison without stopping the test program.
    QCOMPARE(f.since(start).value(1), Trace::save("Consolidate Only", "True"));
}

// The hidden buttons have access letters too, R and S, and these must not reach them. The clicks
// are counted directly, since a button with no handler would leave no trace either.
void TestRestart::hiddenButtonsDoNothing() {
    Fixture f;
    restart& w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(!w.Command2->isVisible());
    QVERIFY(!w.Command3->isVisible());
    int clicks = 0;
    connect(w.Command2, &QPushButton::clicked, this, [&] { ++clicks; });
    connect(w.Command3, &QPushButton::clicked, this, [&] { ++clicks; });
    const qsizetype start = f.services.trace.size();
    QTest::keyClick(w.Check3, Qt::Key_R, Qt::AltModifier);
    QTest::keyClick(w.Check3, Qt::Key_S, Qt::AltModifier);
    // A button pressed by its letter clicks only after a short delay, so a count taken at once
    // could miss it.
    QTest::qWait(300);
    QCOMPARE(clicks, 0);
    QCOMPARE(f.since(start), QStringList{});
}

void TestRestart::windowColours() {
    const QPalette system = QApplication::palette();
    // Without two different colours there would be nothing to tell apart.
    QVERIFY(system.color(QPalette::Base) != system.color(QPalette::Window));
    Fixture f;
    QWidget* client = f.window->centralWidget();
    // grab() draws the widget into a picture without the window being shown.
    const QImage drawn = client->grab().toImage();
    const QColor base = system.color(QPalette::Base);
    // The controls begin at 120 twips, 8 pixels, from the left and top edges, so this pixel is
    // bare background.
    QCOMPARE(drawn.pixelColor(2, 2), base);  // beside every control
    for (int number = 1; number <= 8; ++number) {
        WrappingCheckBox* box = f.box(number);
        // The box's corner far from its indicator and caption shows its background.
        const QPoint corner = box->geometry().bottomRight() - QPoint(2, 2);
        QVERIFY2(drawn.pixelColor(corner) == base, qPrintable(box->objectName() + box->text()));
        QCOMPARE(box->palette().color(QPalette::Window), base);
        // The caption's colour is looked up through the box's own foreground role, so it is
        // checked whichever role the box draws with.
        QCOMPARE(box->palette().color(box->foregroundRole()), system.color(QPalette::WindowText));
    }
    QCOMPARE(f.window->Label1->palette().color(QPalette::WindowText), system.color(QPalette::WindowText));
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestRestart)
#include "test_restart.moc"
