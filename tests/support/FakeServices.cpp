/*
 * Stands in for the platform in tests: each service call appends a line to trace, except
 * Program_Folder, and then answers from fields the test sets beforehand. Settings live in one
 * in-memory map shared by the seeding helpers and the traced calls. Pauses run the real Module3
 * wait on a simulated clock, whose event callback fires the scheduled actions.
 */
#include "FakeServices.h"

#include "Module3.h"

// Lower-cases the joined parts, so "Tidewick", "Properties", "Sound" become
// "tidewick|properties|sound" and any letter case finds the same entry.
QString FakeServices::nameOf(const QString& app, const QString& section, const QString& key) {
    return (app + '|' + section + '|' + key).toLower();
}

void FakeServices::seed(const QString& key, const QString& value, const QString& app) {
    store_[nameOf(app, "Properties", key)] = value;
}

bool FakeServices::has(const QString& key) const { return store_.contains(nameOf("Tidewick", "Properties", key)); }

// The marker lets a test tell an absent setting from one saved as an empty string.
QString FakeServices::stored(const QString& key) const {
    return store_.value(nameOf("Tidewick", "Properties", key), "<missing>");
}

void FakeServices::schedule(float at, std::function<void()> action) { scheduled_.emplace_back(at, std::move(action)); }

QString FakeServices::Settings_Get(const QString& app, const QString& section, const QString& key,
                                   const QString& defaultValue) {
    trace << QString("Settings_Get %1|%2|%3").arg(app, section, key);
    return store_.value(nameOf(app, section, key), defaultValue);
}

void FakeServices::Settings_Save(const QString& app, const QString& section, const QString& key, const QString& value) {
    trace << QString("Settings_Save %1|%2|%3=%4").arg(app, section, key, value);
    store_[nameOf(app, section, key)] = value;
}

void FakeServices::Play_Cue(const QString& fileName, bool wait) {
    trace << "Play_Cue " + fileName + (wait ? " wait" : "");
}

void FakeServices::Set_Pointer(Pointer shape) {
    trace << (shape == Pointer::Busy ? "Set_Pointer busy" : "Set_Pointer normal");
}

int FakeServices::Show_Message(const QString& text, int buttons, const QString& title) {
    trace << QString("Show_Message %1 [%2] %3").arg(buttons).arg(title, text);
    // Queued answers are used up front first, whatever buttons the box has.
    if (!answers.isEmpty()) return answers.takeFirst();
    return buttons == MessageButtons::YesNoDefaultNo ? MessageAnswer::No : MessageAnswer::Ok;
}

bool FakeServices::Prior_Instance_Running() {
    trace << "Prior_Instance_Running";
    return priorInstance;
}

int FakeServices::ExecCmd(const QString& commandLine) {
    trace << Trace::exec(commandLine);
    return exitCodes.value(commandLine, exitCode);
}

void FakeServices::Error_Line(const QString& text) { trace << "Error_Line " + text; }

void FakeServices::Pause_Seconds(float seconds) {
    trace << "Pause_Seconds " + QString::number(seconds);
    Module3::Pause_Seconds(
        seconds,
        [this] {
            // Returns the time before the step: with the defaults the first reading gives 1000.0
            // and leaves the clock at 1000.05.
            const float now = clockNow;
            clockNow += clockStep;
            return now;
        },
        [this] {
            ++eventPumps;
            // Takes the first due entry in the order of scheduling, not of time, and runs at most
            // one per pump.
            for (auto it = scheduled_.begin(); it != scheduled_.end(); ++it) {
                if (it->first <= clockNow) {
                    // The action is moved out and its entry erased before the call, because it may
                    // schedule more or pause again; otherwise the vector could change under the
                    // iterator or the same action run twice.
                    const auto action = std::move(it->second);
                    scheduled_.erase(it);
                    action();
                    return;
                }
            }
        });
    // Marks the end of the wait, so calls made by scheduled actions show up between the two pause
    // lines.
    trace << "Pause_Seconds " + QString::number(seconds) + " over";
}

void FakeServices::Request_Restart() { trace << "Request_Restart"; }

qint64 FakeServices::Start_Program(const QString& commandLine, int windowStyle, std::function<void()> failedSoon) {
    trace << QString("Start_Program %1 style=%2").arg(commandLine).arg(windowStyle);
    // A failed start, id 0, also clears any callback left from an earlier program.
    startedProgramFails = startedProgramId == 0 ? std::function<void()>() : std::move(failedSoon);
    return startedProgramId;
}

QString FakeServices::Program_Folder() { return programFolder; }

void FakeServices::Beep() { trace << "Beep"; }

void FakeServices::endProgram() {
    trace << "End_Program";
    throw ProgramEnded{};
}

namespace Trace {
QString get(const QString& key, const QString& app) { return QString("Settings_Get %1|Properties|%2").arg(app, key); }
QString save(const QString& key, const QString& value) {
    return QString("Settings_Save Tidewick|Properties|%1=%2").arg(key, value);
}
QString exec(const QString& commandLine) { return "ExecCmd \"" + commandLine + "\""; }
}  // namespace Trace
