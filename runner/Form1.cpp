#include "Form1.h"

#include "SettingsKeys.h"

#include <string_view>

static_assert(std::string_view(Form1::Title) == SettingsKeys::App,
              "most of the runner's reads name the store's application by the runner's title");

namespace {

using SettingsKeys::App;
using SettingsKeys::Section;

// Kept as they have always stood, in the one list of the disk jobs: each
// DEFRAG.EXE line ends in a blank, and the scan-and-consolidate line says
// "/DETAILS" where the others say "/DETAILED".
constexpr const disk_jobs::DiskJob& CheckJob = disk_jobs::jobNamed("check");
constexpr const disk_jobs::DiskJob& FullJob = disk_jobs::jobNamed("defrag-full");
constexpr const disk_jobs::DiskJob& FreeSpaceJob = disk_jobs::jobNamed("defrag-freespace");
constexpr const disk_jobs::DiskJob& FilesOnlyJob = disk_jobs::jobNamed("defrag-files");
QString lineOf(const disk_jobs::DiskJob& job, bool other = false) {
    return QString::fromStdString(disk_jobs::runnerLine(job, other));
}
const QString ScanDiskLine = lineOf(CheckJob);
const QString FullDefragLine = lineOf(FullJob);
const QString ScanConsolidateLine = lineOf(FreeSpaceJob, true);
const QString ConsolidateLine = lineOf(FreeSpaceJob);
const QString FilesOnlyDefragLine = lineOf(FilesOnlyJob);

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
    Run_Tool(ScanDiskLine);
    Cue("scandone.wav");
    Run_Tool(FullDefragLine);
    Finish_OneTime_Run();
}

void Form1::Full_Defrag() {
    Clear_OneTime_Values();
    Cue("fulldefrag.wav");
    Run_Tool(FullDefragLine);
    Finish_OneTime_Run();
}

void Form1::ScanConsolidateOnly() {
    Clear_OneTime_Values();
    Cue("startscan.wav");
    Run_Tool(ScanDiskLine);
    Cue("scandone.wav");
    if (Voiced()) svc_.Pause_Seconds(1);
    Cue("consol.wav");
    Run_Tool(ScanConsolidateLine);
    Finish_OneTime_Run();
}

void Form1::NoScanConsolidateOnly() {
    Clear_OneTime_Values();
    Cue("consol.wav");
    Run_Tool(ConsolidateLine);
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
    Run_Tool(ScanDiskLine);
    Cue("scandone.wav");
    Run_Tool(FilesOnlyDefragLine);

    if (Run_Was_Done()) svc_.Settings_Save(App, Section, SettingsKeys::TimesRan, TimesRan);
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
    if (Run_Was_Done()) {
        svc_.Settings_Save(App, Section, SettingsKeys::TimesRan, TimesRan);
        svc_.Settings_Save(App, Section, SettingsKeys::ScanAndConsolidateOnly, ScanAndConsolidateOnly);
        svc_.Settings_Save(App, Section, SettingsKeys::ConsolidateOnly, ConsolidateOnly);
        svc_.Settings_Save(App, Section, SettingsKeys::ScanAndFullDefrag, ScanAndFullDefrag);
        svc_.Settings_Save(App, Section, SettingsKeys::NoScanAndFullDefrag, NoScanAndFullDefrag);
    }
    Finish_Run();
}

// The run goes on to its end whatever a tool gave: the next tool, the cues and
// the restart request still come. Only its record waits for a run that did its
// work.
void Form1::Run_Tool(const QString& commandLine) {
    const int exitCode = svc_.ExecCmd(commandLine);
    const QString tool = commandLine.trimmed();
    if (exitCode == ToolNotStarted)
        NotDone << tool + " could not be started";
    else if (exitCode == ToolNotPermitted)
        NotDone << tool + " was not permitted to work (exit code 3)";
    else if (exitCode == ToolStopped)
        NotDone << tool + " was stopped before its end (exit code 4)";
}

// A run that did not happen is left as an interrupted one is: its one-time
// flags and the counter stay as stored, so the same run is chosen at the next
// start and a normal run is not counted.
bool Form1::Run_Was_Done() {
    if (NotDone.isEmpty()) return true;
    svc_.Error_Line("the run was not recorded and is chosen again at the next start: " + NotDone.join("; "));
    return false;
}

void Form1::Finish_Run() {
    if (Voiced()) svc_.Play_Cue("thankyou.wav", true);
    svc_.Set_Pointer(Pointer::Normal);
    if (Reboot == "True") Reboot_Machine();
    svc_.End_Program();
}
