#pragma once

#include "Services.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

// Thrown by the fake End_Program, so that a test can watch a program end.
struct ProgramEnded {};

// Services that record every call in order, keep the store in memory (names
// matched without regard to letter case) and run the paced wait on a clock of
// their own, on which a test can schedule clicks.
class FakeServices : public Services {
public:
    QStringList trace;

    // Settings, written without a trace.
    void seed(const QString& key, const QString& value, const QString& app = "Tidewick");
    bool has(const QString& key) const;
    QString stored(const QString& key) const;

    // Answers that Show_Message gives in turn; when none is left it answers
    // with the box's default button.
    QList<int> answers;
    bool priorInstance = false;
    QString programFolder = "/opt/tidewick";
    qint64 startedProgramId = 4242;  // 0: Start_Program fails
    // What the last started program's failure would call, as the platform calls
    // it when the program ends with an error soon after its start.
    std::function<void()> startedProgramFails;
    // What ExecCmd gives for a command line; `exitCode` for any other.
    QMap<QString, int> exitCodes;
    int exitCode = 0;

    // The clock of the paced wait: each reading moves it on by `clockStep`.
    float clockNow = 1000.0f;
    float clockStep = 0.05f;
    int eventPumps = 0;
    // Runs `action` from the event processing of a pause once the clock has
    // reached `at`, as a click arriving during the pause would.
    void schedule(float at, std::function<void()> action);

    QString Settings_Get(const QString& app, const QString& section, const QString& key,
                         const QString& defaultValue) override;
    void Settings_Save(const QString& app, const QString& section, const QString& key,
                       const QString& value) override;
    void Play_Cue(const QString& fileName, bool wait) override;
    void Set_Pointer(Pointer shape) override;
    int Show_Message(const QString& text, int buttons, const QString& title = QString()) override;
    bool Prior_Instance_Running() override;
    int ExecCmd(const QString& commandLine) override;
    void Pause_Seconds(float seconds) override;
    void Error_Line(const QString& text) override;
    void Request_Restart() override;
    qint64 Start_Program(const QString& commandLine, int windowStyle, std::function<void()> failedSoon) override;
    QString Program_Folder() override;
    void Beep() override;

protected:
    void endProgram() override;

private:
    static QString nameOf(const QString& app, const QString& section, const QString& key);
    QMap<QString, QString> store_;
    std::vector<std::pair<float, std::function<void()>>> scheduled_;
};

// Trace lines as FakeServices writes them, for building expected traces.
namespace Trace {
QString get(const QString& key, const QString& app = "Tidewick");
QString save(const QString& key, const QString& value);
QString exec(const QString& commandLine);
}  // namespace Trace
