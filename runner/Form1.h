#pragma once

#include "Services.h"

#include "DiskJobs.h"

#include <QString>
#include <QStringList>

// The runner's only window. It is never shown: its load handling performs one
// whole maintenance run and ends the program. Form1 and its procedures keep
// the names they have always had.
class Form1 {
public:
    explicit Form1(Services& services) : svc_(services) {}

    // Start-up and the choice of this start's run; never returns.
    [[noreturn]] void Form_Load();

    static constexpr const char* Title = "Tidewick";  // must equal the settings application name
    static constexpr int ReminderThreshold = 20;
    static const QString ReminderPrompt;
    static const QString ReminderFollowUp;

    // The exit codes by which a tool tells that it did not do its work: such a
    // run is left unrecorded. Every other code is the tool's own business.
    static constexpr int ToolNotStarted = -1;                                     // ExecCmd could not start it
    static constexpr int ToolNotPermitted = disk_jobs::exit_code::kNotPermitted;  // nothing was done
    static constexpr int ToolStopped = disk_jobs::exit_code::kStopped;            // stopped before its end

private:
    [[noreturn]] void EveryThing();
    [[noreturn]] void Full_Defrag();
    [[noreturn]] void ScanConsolidateOnly();
    [[noreturn]] void NoScanConsolidateOnly();
    [[noreturn]] void Normal_Operations();
    void Reboot_Machine();

    void Clear_OneTime_Values();
    bool Voiced() const;
    void Cue(const char* fileName);
    void Run_Tool(const QString& commandLine);
    bool Run_Was_Done();
    [[noreturn]] void Finish_OneTime_Run();
    [[noreturn]] void Finish_Run();

    Services& svc_;
    // The seven settings, held for this one pass.
    QString TimesRan;
    QString ScanAndConsolidateOnly;
    QString ConsolidateOnly;
    QString ScanAndFullDefrag;
    QString NoScanAndFullDefrag;
    QString Reboot;
    QString ComputerVoice;
    // Why this run did not happen, one entry per tool that did not do its work.
    QStringList NotDone;
};
