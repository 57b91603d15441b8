#pragma once

#include "Services.h"

#include <QString>

// The runner's only window. It is never shown: its load handling performs one
// whole maintenance run and ends the program. Form1 and its procedures keep
// the original design's names.
class Form1 {
public:
    explicit Form1(Services& services) : svc_(services) {}

    // Start-up and the choice of this start's run; never returns.
    [[noreturn]] void Form_Load();

    static constexpr const char* Title = "Tidewick";  // must equal the settings application name
    static constexpr int ReminderThreshold = 20;
    static const QString ReminderPrompt;
    static const QString ReminderFollowUp;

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
};
