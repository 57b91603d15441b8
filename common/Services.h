#pragma once

#include <QString>

#include <cstdlib>
#include <functional>

// The one narrow interface through which the program logic of both programs
// reaches the desktop, the store, the launcher and the clock. main() wires the
// real implementations; tests wire a recording fake.

enum class Pointer { Normal, Busy };

namespace MessageButtons {
constexpr int OkOnly = 0;
constexpr int YesNoDefaultNo = 260;  // Yes and No, No (the second) is the default
}  // namespace MessageButtons

namespace MessageAnswer {
constexpr int Ok = 1;
constexpr int Yes = 6;
constexpr int No = 7;
}  // namespace MessageAnswer

class Services {
public:
    virtual ~Services() = default;

    virtual QString Settings_Get(const QString& app, const QString& section, const QString& key,
                                 const QString& defaultValue) = 0;
    virtual void Settings_Save(const QString& app, const QString& section, const QString& key,
                               const QString& value) = 0;

    virtual void Play_Cue(const QString& fileName, bool wait) = 0;
    virtual void Set_Pointer(Pointer shape) = 0;
    // An empty title gives the program's own title. Gives the button pressed
    // (MessageAnswer), or 0 for a box that nobody could see: that is no answer.
    virtual int Show_Message(const QString& text, int buttons, const QString& title = QString()) = 0;
    virtual bool Prior_Instance_Running() = 0;
    // Ends the program at once; nothing after the call runs.
    [[noreturn]] void End_Program() {
        endProgram();
        std::abort();  // endProgram() never returns: it ends the process or, in tests, throws
    }

    // Starts a DOS command line, waits for it and gives its exit code; -1 at once
    // when it cannot be started.
    virtual int ExecCmd(const QString& commandLine) = 0;
    virtual void Pause_Seconds(float seconds) = 0;

    // One line on standard error, after the program's name: what the user of a
    // run that shows no window can only learn there.
    virtual void Error_Line(const QString& text) = 0;

    // Asks the system for a plain, unforced restart of the machine.
    virtual void Request_Restart() = 0;
    // Starts a command line without waiting; gives the started program's id, 0 on failure.
    // When the started program ends with an error within its first few seconds
    // (a viewer that found nothing to show the file with), `failedSoon` is called
    // later, from the event loop; never when this gives 0.
    virtual qint64 Start_Program(const QString& commandLine, int windowStyle, std::function<void()> failedSoon) = 0;
    // The folder that holds the program file, without a closing separator.
    virtual QString Program_Folder() = 0;
    virtual void Beep() = 0;

protected:
    virtual void endProgram() = 0;
};
