/*
 * Carries out the runner's steps and tells on stderr of settings saved, cues, tools and the
 * restart request. Cues, message boxes and store errors get their module from guiModule() at the
 * time of need, and each goes on without it when it cannot be loaded. The pointer shape is only
 * held in busy_ until a box is shown, so it has to be set before that box.
 */
#include "RunnerServices.h"

#include "ExecCmd.h"
#include "Form1.h"
#include "platform/CueLookup.h"
#include "platform/GuiModule.h"
#include "platform/DosPath.h"
#include "platform/RestartRequest.h"
#include "platform/UnseenMessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

void report(const QString& line) {
    std::fprintf(stderr, "Tidewick: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

RunnerServices::RunnerServices() : CoreServices("Tidewick", Form1::Title) {}

const GuiModule* RunnerServices::guiModule() {
    QString error;
    const GuiModule* module = loadGuiModule(Program_Folder(), error);
    // Static, so the reason is told once per process; later calls still try to load and hand back
    // null in silence.
    static bool told = false;
    if (!module && !told) {
        told = true;
        report("no sound and no message boxes: " + error);
    }
    return module;
}

void RunnerServices::Settings_Save(const QString& app, const QString& section, const QString& key,
                                   const QString& value) {
    CoreServices::Settings_Save(app, section, key, value);
    report(QString("settings written: %1 = \"%2\"").arg(key, value));
}

void RunnerServices::Play_Cue(const QString& fileName, bool wait) {
    const QString path = findCue(fileName, Program_Folder());
    if (path.isEmpty())
        report(QString("cue %1 not found").arg(fileName));
    else
        report(QString("cue %1 started from %2%3").arg(fileName, path, wait ? ", waiting for its end" : ""));
    // A cue that is not found still ends the one playing, as a new cue would;
    // with nothing playing there is no need to load the module for it.
    if (path.isEmpty() && !cuePlayed_) return;
    // Never reset, since nothing here learns that a cue has ended: a later missing cue may reach
    // the module with nothing playing.
    cuePlayed_ = true;
    if (const GuiModule* module = guiModule()) module->playCue(path, wait);
}

void RunnerServices::Set_Pointer(Pointer shape) { busy_ = shape == Pointer::Busy; }

// Without the module the answer may be neither Yes nor No, which Form1 takes as no answer and
// keeps its count.
int RunnerServices::Show_Message(const QString& text, int buttons, const QString& title) {
    const QString caption = title.isEmpty() ? this->title() : title;
    if (const GuiModule* module = guiModule()) return module->showMessage(text, buttons, caption, busy_);
    return answerUnseenMessage(text, caption);
}

void RunnerServices::reportStoreFailure(const QString& text) {
    if (const GuiModule* module = guiModule()) module->showError(text, title());
}

int RunnerServices::ExecCmd(const QString& commandLine) {
    report("tool started: " + commandLine);
    QElapsedTimer clock;
    clock.start();
    const std::optional<int> exitCode = runCommandLine(commandLine, defaultDataRoots());
    if (!exitCode) {
        report("tool could not be started: " + commandLine);
        // Must stay equal to Form1::ToolNotStarted, by which the run is left unrecorded.
        return -1;
    }
    // The command line goes in last: a "%2" inside it would otherwise be filled by a later arg().
    // 1530 ms reads "1.53 s".
    report(QString("tool ended with exit code %1 after %2 s: %3")
               .arg(*exitCode)
               .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 2)
               .arg(commandLine));
    return *exitCode;
}

void RunnerServices::Request_Restart() {
    // The bus connection wants an application object; a run that showed no
    // box has none yet.
    if (!QCoreApplication::instance()) {
        // Qt keeps a reference to argc and the argv pointers as long as the application object
        // lives, so they must outlast this call.
        static int argc = 1;
        static char name[] = "Tidewick";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    const QString refusal = requestRestart();
    report(refusal.isEmpty() ? QString("restart requested") : "restart request refused: " + refusal);
}

void RunnerServices::Beep() {}  // the runner never beeps
