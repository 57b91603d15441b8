/*
 * Runs the configuration window, which turns check boxes into stored settings through the Services
 * object. The constructor builds and connects the controls and the menu; Form_Load(), called
 * afterwards by main(), restores the two lasting options by ticking their boxes, which runs the
 * same handlers as a click. The boxes are of three kinds: one-time choices that store values and
 * end the program, lasting options that store either state and leave the window open, and a
 * counter display that unticks itself. Label1 carries their messages. The ways to close the window
 * meet in one closing sequence.
 */
#include "restart.h"

#include "AboutBox.h"
#include "SettingsKeys.h"
#include "Twips.h"
#include "WrappingCheckBox.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace {

using SettingsKeys::App;
using SettingsKeys::Section;

WrappingCheckBox* makeCheckBox(QWidget* parent, const char* caption, const char* tooltip, QRect twips) {
    auto* box = new WrappingCheckBox(caption, parent);
    box->setToolTip(tooltip);
    box->setGeometry(Twips::toPixels(twips.x(), twips.y(), twips.width(), twips.height()));
    return box;
}

QPushButton* makeButton(QWidget* parent, const char* caption, QRect twips) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(Twips::toPixels(twips.x(), twips.y(), twips.width(), twips.height()));
    button->setDefault(false);
    return button;
}

}  // namespace

restart::restart(Services& services) : svc_(services) {
    setWindowTitle("Tidewick Configuration");
    setWindowIcon(QIcon(":/tidewick.ico"));
    // Fixed border: a close button and the system menu, no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    // The controls sit on this widget and not on the window itself, so their positions count from
    // below the menu bar.
    auto* client = new QWidget(this);
    QFont font("MS Sans Serif");
    font.setPointSizeF(7.8);
    font.setBold(true);
    client->setFont(font);
    // At 96 DPI this is 422 by 374 pixels (421.6 and 374.4 before rounding).
    client->setFixedSize(Twips::toPixels(6324), Twips::toPixels(5616));
    setCentralWidget(client);
    // Needs the central widget to be set already, since it writes to that widget's palette.
    applyWindowColours();
    buildControls(client);
    buildMenu();

    // The window takes the size of the fixed client area plus the menu bar and cannot be resized.
    // adjustSize() applies that now, because the centring below reads width() and height().
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// The About box has no parent that would delete it. The pointer is null when the box was never
// opened or has already deleted itself, and deleting null does nothing.
restart::~restart() { delete aboutBox_.data(); }

void restart::buildControls(QWidget* client) {
    // Created in the order in which the window holds them.
    Check8 = makeCheckBox(client, "Silence that awful computer voice, PLEASE!",
                          "Love that computer voice or hate that computer voice. Turn it on or off here! This setting "
                          "will be retained until changed ",
                          {120, 3120, 2652, 1332});
    Check7 = makeCheckBox(client, "Reboot Machine when done! Recommended for FAT16. ",
                          "Reboot the machine after finishing! FAT16 and some Windows 95/98 needs to be restarted. "
                          "This setting will be retained until changed",
                          {3240, 3120, 2652, 1332});
    Check6 = makeCheckBox(client, "Run Scan Disk and a FULL Defrag!",
                          "Check this box to run a Scan Disk and a FULL Defrag, including rearrangment of files for "
                          "faster starting programs. ( May take a while on some machines )",
                          {3240, 120, 2532, 852});
    Check4 = makeCheckBox(client, "Run a FULL Defrag WITHOUT Scanning disks.",
                          "Check this box to run a  FULL Defrag without running  Scan Disk first.",
                          {3240, 960, 2532, 852});
    Check2 = makeCheckBox(client, "How many times since I did a Full Defrag?",
                          "Check this box to see how many times Tidewick has been run.", {3240, 1920, 2532, 972});
    Check1 = makeCheckBox(client, "Reset Tidewick back to default.",
                          "Check this box to reset Tidewick to normal operations. Tidewick will run 20 times before "
                          "doing a Consolidate free disk space",
                          {120, 2040, 2892, 852});
    Check5 = makeCheckBox(client, "Run ScanDisk AND Consolidate free space this time.",
                          "Check this box and this selection will be saved and Config will exit. The next time "
                          "Tidewick is ran it will Consolidate space. ",
                          {120, 240, 3012, 612});
    Command4 = makeButton(client, "&Close", {5040, 5040, 852, 372});
    Command4->setToolTip("Click this to cancel and quit with out saving.");
    Command4->setAutoDefault(true);  // Enter works it while it has the focus
    Command3 = makeButton(client, "&Shutdown Now", {4080, 0, 105, 210});
    Command2 = makeButton(client, "&Reboot Now", {4125, 0, 90, 210});
    // Kept in the window as they always were, hidden, never shown and without click handling: they do nothing,
    // also not through their access letters.
    Command3->hide();
    Command2->hide();
    Check3 = makeCheckBox(client, "Just Consolidate free space this time!",
                          "Check this box and this selection will be saved and Config will exit. The next time "
                          "Tidewick is ran it will Consolidate space only ",
                          {120, 1080, 2892, 612});
    Label1 = new QLabel(client);
    Label1->setGeometry(Twips::toPixels(360, 4560, 2532, 852));
    Label1->setToolTip("Look here for messages, or comfirmation of actions.");
    Label1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Label1->setLineWidth(1);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setWordWrap(true);
    Label1->setAutoFillBackground(false);

    // Each call places its second widget right after its first, so the chain has to be built from
    // the front: Check3, Command4, Check5 and so on to Check8. A new control needs its own link
    // here, or it keeps the place its creation gave it.
    setTabOrder(Check3, Command4);
    setTabOrder(Command4, Check5);
    setTabOrder(Check5, Check1);
    setTabOrder(Check1, Check2);
    setTabOrder(Check2, Check4);
    setTabOrder(Check4, Check6);
    setTabOrder(Check6, Check7);
    setTabOrder(Check7, Check8);
    Check3->setFocus();

    // A box's handling runs whenever its state changes, by a click or from code.
    connect(Check1, &QCheckBox::toggled, this, [this] { Check1_Click(); });
    connect(Check2, &QCheckBox::toggled, this, [this] { Check2_Click(); });
    connect(Check3, &QCheckBox::toggled, this, [this] { Check3_Click(); });
    connect(Check4, &QCheckBox::toggled, this, [this] { Check4_Click(); });
    connect(Check5, &QCheckBox::toggled, this, [this] { Check5_Click(); });
    connect(Check6, &QCheckBox::toggled, this, [this] { Check6_Click(); });
    connect(Check7, &QCheckBox::toggled, this, [this] { Check7_Click(); });
    connect(Check8, &QCheckBox::toggled, this, [this] { Check8_Click(); });
    connect(Command4, &QPushButton::clicked, this, [this] { Command4_Click(); });
}

void restart::applyWindowColours() {
    // The window's background is the system's window-background colour (the
    // palette's Base, white by default), not the grey face of buttons and
    // dialogs; text stays in the window-text colour. The check boxes and the
    // label draw no background of their own, so this one shows through them.
    QPalette colours;
    // Read from the window's own palette, which this method leaves alone, so a later call sees the
    // current system colours and not the ones set here. The roles not set here go on following the
    // inherited palette.
    colours.setColor(QPalette::Window, palette().color(QPalette::Base));
    colours.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    centralWidget()->setPalette(colours);
    centralWidget()->setAutoFillBackground(true);
}

// Follows a change of the system colours while the window is open. The new colours go to the
// central widget and not to the window, so this does not set off another palette change of the
// window. The event can arrive before the constructor has set a central widget, hence the test.
void restart::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && centralWidget()) applyWindowColours();
}

void restart::buildMenu() {
    // The File menu stays in the window, also on desktops with a global menu bar.
    menuBar()->setNativeMenuBar(false);
    file_ = menuBar()->addMenu("&File");
    readme = file_->addAction("&Readme.txt");
    about = file_->addAction("&About");
    exitme = file_->addAction("&Close");
    connect(readme, &QAction::triggered, this, [this] { readme_Click(); });
    connect(about, &QAction::triggered, this, [this] { about_Click(); });
    connect(exitme, &QAction::triggered, this, [this] { exitme_Click(); });
}

// Ticking a box here fires its toggled handler: the stored value is written again and the label
// shows the option's message, with the voice message last when both are set. A missing or
// different value leaves the box clear, and since its state does not change, nothing is saved and
// no beep sounds.
void restart::Form_Load() {
    if (svc_.Prior_Instance_Running()) svc_.End_Program();
    const QString reboot = svc_.Settings_Get(App, Section, SettingsKeys::Reboot, "");
    const QString voice = svc_.Settings_Get(App, Section, SettingsKeys::ComputerVoice, "");
    if (reboot == "True") Check7->setChecked(true);
    if (voice == "OFF") Check8->setChecked(true);
}

// Shared by the boxes whose choice is stored and then ends the program. The handler runs on
// unticking too, so a cleared box returns before anything is written.
void restart::OneTime_Choice(const WrappingCheckBox* box, std::initializer_list<Setting> settings) {
    if (!box->isChecked()) return;
    svc_.Set_Pointer(Pointer::Busy);
    // Stored before the sound and the pause, so the choice does not wait for them.
    for (const auto& [key, value] : settings) svc_.Settings_Save(App, Section, key, value);
    Label1->setVisible(true);
    svc_.Play_Cue("closing.wav", false);
    Label1->setText("Done!");
    // Leaves "Done!" on view for a moment before the program ends.
    svc_.Pause_Seconds(0.7f);
    svc_.Set_Pointer(Pointer::Normal);
    svc_.End_Program();
}

// The one choice that writes "False": it clears the four flags that the other one-time boxes set
// and puts the run count to "0".
void restart::Check1_Click() {
    OneTime_Choice(Check1, {{SettingsKeys::TimesRan, "0"},
                            {SettingsKeys::ScanAndConsolidateOnly, "False"},
                            {SettingsKeys::ConsolidateOnly, "False"},
                            {SettingsKeys::ScanAndFullDefrag, "False"},
                            {SettingsKeys::NoScanAndFullDefrag, "False"}});
}

void restart::Check2_Click() {
    if (!Check2->isChecked()) return;
    QString count = svc_.Settings_Get(App, Section, SettingsKeys::TimesRan, "");
    // Check3 and Check4 store an empty count, and a count never stored reads as empty too; both
    // are shown as 0.
    if (count.isEmpty()) count = "0";
    Label1->setText("Tidewick has ran " + count + " times since you did a Full Defrag!");
    // Unticks the box so that it can be asked again. This runs the handler a second time, which
    // the test at the top ends before it touches the label.
    Check2->setChecked(false);
}

void restart::Check3_Click() {
    OneTime_Choice(Check3, {{SettingsKeys::ConsolidateOnly, "True"}, {SettingsKeys::TimesRan, ""}});
}

void restart::Check4_Click() {
    OneTime_Choice(Check4, {{SettingsKeys::NoScanAndFullDefrag, "True"}, {SettingsKeys::TimesRan, ""}});
}

// Unlike Check3 and Check4, this choice and the next leave the run count as it is.
void restart::Check5_Click() { OneTime_Choice(Check5, {{SettingsKeys::ScanAndConsolidateOnly, "True"}}); }

void restart::Check6_Click() { OneTime_Choice(Check6, {{SettingsKeys::ScanAndFullDefrag, "True"}}); }

// Shared by the two lasting options. Either state is written out, so clearing a box replaces the
// stored value and does not remove it; clearing also beeps. The program goes on, unlike after a
// one-time choice.
void restart::Toggle_Option(bool checked, const char* key, const char* checkedValue, const char* clearedValue,
                            const char* checkedMessage, const char* clearedMessage) {
    svc_.Settings_Save(App, Section, key, checked ? checkedValue : clearedValue);
    Label1->setVisible(true);
    if (!checked) svc_.Beep();
    Label1->setText(checked ? checkedMessage : clearedMessage);
    svc_.Set_Pointer(Pointer::Normal);
}

void restart::Check7_Click() {
    Toggle_Option(Check7->isChecked(), SettingsKeys::Reboot, "True", "False", "Will Reboot Machine when finished.",
                  "Will NOT Reboot Machine!");
}

// The box means silence, so its sense is the reverse of the stored one: ticked stores "OFF",
// cleared stores "ON". Form_Load() ticks it on "OFF" accordingly.
void restart::Check8_Click() {
    Toggle_Option(Check8->isChecked(), SettingsKeys::ComputerVoice, "OFF", "ON", "Will silence that awful voice.",
                  "Will turn that great voice back on!");
}

// The common end of the Close button, the menu's Close and a close request. It saves nothing,
// because the options were stored when their boxes changed.
void restart::Closing_Sequence() {
    svc_.Set_Pointer(Pointer::Busy);
    Label1->setText("Closing..");
    svc_.Play_Cue("closing.wav", false);
    svc_.Pause_Seconds(0.5f);
    svc_.Set_Pointer(Pointer::Normal);
    svc_.End_Program();
}

void restart::Command4_Click() { Closing_Sequence(); }

void restart::exitme_Click() { Closing_Sequence(); }

// Reached from closeEvent(), and straight from main() when the session manager asks for data to be
// committed, in which case there is no close event.
void restart::Form_QueryUnload() { Closing_Sequence(); }

void restart::closeEvent(QCloseEvent* event) {
    // The close request is never cancelled: the closing sequence ends the
    // program inside its handling.
    event->ignore();
    Form_QueryUnload();
}

void restart::readme_Click() {
    // Trailing separators go, so that the joined path has just one: "/opt/app/" becomes
    // "/opt/app". A bare "/" becomes empty, and the path is then still right, as "\readme.txt".
    QString folder = svc_.Program_Folder();
    while (folder.endsWith('/') || folder.endsWith('\\')) folder.chop(1);
    // This is the form startProgram() takes: the program name up to the first blank, then one
    // path, which may hold blanks itself and needs no quotes. Its backslash is turned into "/"
    // there.
    const QString commandLine = "notepad.exe " + folder + "\\readme.txt";
    constexpr int Maximised = 3;
    // One message whether the viewer could not start or ended at once with an
    // error (xdg-open that found no program for the file); the window stays.
    const QString cannotShow = "The read-me file " + folder +
                               "/readme.txt cannot be shown: no viewer was found (xdg-open could not be started, or "
                               "it found no program to show the file with).";
    // The failure may be told seconds later from the event loop, when the window could be gone;
    // the guarded pointer is then null and no message is shown. The text is captured by value for
    // the same reason.
    const QPointer<restart> window(this);
    auto tell = [window, cannotShow] {
        if (window) window->svc_.Show_Message(cannotShow, MessageButtons::OkOnly);
    };
    // A start that gives 0 is told at once; a viewer that starts and soon fails is told through
    // the callback.
    if (svc_.Start_Program(commandLine, Maximised, tell) == 0) tell();
}

void restart::about_Click() {
    // A box closed by its OK button is deleted a little later, from the event loop. Until then the
    // pointer is still set, so the unloaded flag is tested as well, or a dying box would be shown
    // again.
    if (!aboutBox_ || aboutBox_->isUnloaded()) {
        aboutBox_ = new AboutBox(svc_);
        aboutBox_->Form_Load();
    }
    // An open box is reused and brought to the front, so a second click on the menu does not open
    // another.
    aboutBox_->show();
    aboutBox_->raise();
    aboutBox_->activateWindow();
}

// Gives null for a box that is closed but not yet deleted, by the same test as about_Click().
AboutBox* restart::aboutBox() const { return aboutBox_ && !aboutBox_->isUnloaded() ? aboutBox_.data() : nullptr; }
