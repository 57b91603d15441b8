#include "Form1.h"

#include "SettingsKeys.h"

#include <string_view>

static_assert(std::string_view(Form1::Title) == SettingsKeys::App,
              "most of the runner's reads name the store's application by the runner's title");

namespace {

using SettingsKeys::App;
using SettingsKeys::Section;

// Kept from the original design as they stand: each DEFRAG.EXE line ends in a blank, and the scan-and-consolidate
// line says "/DETAILS" where the others say "/DETAILED".
const QString ScanDiskLine = "C:\\WINDOWS\\SCANDSKW.EXE /A /N";
const QString FullDefragLine = "C:\\WINDOWS\\DEFRAG.EXE /ALL /DETAILED /NOPROMPT ";
const QString ScanConsolidateLine = "C:\\WINDOWS\\DEFRAG.EXE /ALL /Q /DETAILS /NOPROMPT ";
const QString ConsolidateLine = "C:\\WINDOWS\\DEFRAG.EXE /ALL /Q /DETAILED /NOPROMPT ";
const QString FilesOnlyDefragLine = "C:\\WINDOWS\\DEFRAG.EXE /ALL /U /NOPROMPT ";

// The counter is stored as decimal digits. Anything that is not a whole
// number that fits (letters, thirty digits) counts as 0, as "" does, so that
// a damaged counter never stops the maintenance runs.
qint64 countFrom(const QString& stored) {
    bool ok = false;
    const int count = stored.trimmed().toInt(&ok);
    return ok ? count : 0;
}

}  // namespace

const QString Form1::ReminderPrompt =
    "This program has been defraging FILES ONLY for the last 20 times ( a quicker and more efficient way to "
    "Defrag ) but it is time you do a Consolidate Free Disk Space for best performance. ( Consolidation of free "
    "space fills in the gaps left behind from deleted, moved, or uninstalled files. This process is usually very "
    "fast, unless you have removed large amounts of programs or files! )  Do you wish to Consolidate Free Disk "
    "Space at this time?(Y/n)";
const QString Form1::ReminderFollowUp = "Tidewick will not remind you again until after 20 times of use. Thank you!";

void Form1::Form_Load() {
    if (svc_.Prior_Instance_Running()) svc_.End_Program();
    svc_.Set_Pointer(Pointer::Busy);

    TimesRan = svc_.Settings_Get(Title, Section, SettingsKeys::TimesRan, "");
    ScanAndConsolidateOnly = svc_.Settings_Get(Title, Section, SettingsKeys::ScanAndConsolidateOnly, "");
    ConsolidateOnly = svc_.Settings_Get(Title, Section, SettingsKeys::ConsolidateOnly, "");
    ScanAndFullDefrag = svc_.Settings_Get(Title, Section, SettingsKeys::ScanAndFullDefrag, "");
    NoScanAndFullDefrag = svc_.Settings_Get(Title, Section, SettingsKeys::NoScanAndFullDefragAsRead, "");
    Reboot = svc_.Settings_Get(Title, Section, SettingsKeys::Reboot, "");
    ComputerVoice = svc_.Settings_Get(App, Section, SettingsKeys::ComputerVoice, "");

    if (TimesRan == "") TimesRan = "0";

    if (ScanAndFullDefrag == "True") EveryThing();
    if (NoScanAndFullDefrag == "True") Full_Defrag();
    if (ScanAndConsolidateOnly == "True") ScanConsolidateOnly();
    if (ConsolidateOnly == "True") NoScanConsolidateOnly();
    Normal_Operations();
}

void Form1::EveryThing() {
    Clear_OneTime_Values();
    Cue("scanfull.wav");
    svc_.ExecCmd(ScanDiskLine);
    Cue("scandone.wav");
    svc_.ExecCmd(FullDefragLine);
    Finish_OneTime_Run();
}

void Form1::Full_Defrag() {
    Clear_OneTime_Values();
    Cue("fulldefrag.wav");
    svc_.ExecCmd(FullDefragLine);
    Finish_OneTime_Run();
}

void Form1::ScanConsolidateOnly() {
    Clear_OneTime_Values();
    Cue("startscan.wav");
    svc_.ExecCmd(ScanDiskLine);
    Cue("scandone.wav");
    if (Voiced()) svc_.Pause_Seconds(1);
    Cue("consol.wav");
    svc_.ExecCmd(ScanConsolidateLine);
    Finish_OneTime_Run();
}

void Form1::NoScanConsolidateOnly() {
    Clear_OneTime_Values();
    Cue("consol.wav");
    svc_.ExecCmd(ConsolidateLine);
    Finish_OneTime_Run();
}

void Form1::Normal_Operations() {
    qint64 count = countFrom(TimesRan) + 1;
    if (count >= ReminderThreshold) {
        const int answer = svc_.Show_Message(ReminderPrompt, MessageButtons::YesNoDefaultNo, "");
        // A box that nobody could see answers neither Yes nor No. That is no answer: the count stays where it
        // was reached, so the next start that can show the box asks.
        const bool answered = answer == MessageAnswer::Yes || answer == MessageAnswer::No;
        if (answered) {
            count = 0;
            TimesRan = "0";
        }
        // ScanConsolidateOnly never returns, so the follow-up box comes only after No.
        if (answer == MessageAnswer::Yes) ScanConsolidateOnly();
        if (answered) svc_.Show_Message(ReminderFollowUp, MessageButtons::OkOnly);
    }
    TimesRan = QString::number(count);

    Cue("startscan.wav");
    svc_.ExecCmd(ScanDiskLine);
    Cue("scandone.wav");
    svc_.ExecCmd(FilesOnlyDefragLine);

    svc_.Settings_Save(App, Section, SettingsKeys::TimesRan, TimesRan);
    Finish_Run();
}

void Form1::Reboot_Machine() { svc_.Request_Restart(); }

void Form1::Clear_OneTime_Values() {
    TimesRan = "0";
    ScanAndConsolidateOnly = "False";
    ConsolidateOnly = "False";
    ScanAndFullDefrag = "False";
    NoScanAndFullDefrag = "False";
}

bool Form1::Voiced() const { return ComputerVoice != "OFF"; }

void Form1::Cue(const char* fileName) {
    if (Voiced()) svc_.Play_Cue(fileName, false);
}

void Form1::Finish_OneTime_Run() {
    svc_.Settings_Save(App, Section, SettingsKeys::TimesRan, TimesRan);
    svc_.Settings_Save(App, Section, SettingsKeys::ScanAndConsolidateOnly, ScanAndConsolidateOnly);
    svc_.Settings_Save(App, Section, SettingsKeys::ConsolidateOnly, ConsolidateOnly);
    svc_.Settings_Save(App, Section, SettingsKeys::ScanAndFullDefrag, ScanAndFullDefrag);
    svc_.Settings_Save(App, Section, SettingsKeys::NoScanAndFullDefrag, NoScanAndFullDefrag);
    Finish_Run();
}

void Form1::Finish_Run() {
    if (Voiced()) svc_.Play_Cue("thankyou.wav", true);
    svc_.Set_Pointer(Pointer::Normal);
    if (Reboot == "True") Reboot_Machine();
    svc_.End_Program();
}
