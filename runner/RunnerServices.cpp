#include "RunnerServices.h"

#include "ExecCmd.h"
#include "Form1.h"
#include "platform/CuePlayer.h"
#include "platform/DosPath.h"
#include "platform/RestartRequest.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

void report(const QString& line) {
    std::fprintf(stderr, "Tidewick: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

RunnerServices::RunnerServices() : DesktopServices("Tidewick", Form1::Title) {}

void RunnerServices::Settings_Save(const QString& app, const QString& section, const QString& key,
                                   const QString& value) {
    DesktopServices::Settings_Save(app, section, key, value);
    report(QString("settings written: %1 = \"%2\"").arg(key, value));
}

void RunnerServices::Play_Cue(const QString& fileName, bool wait) {
    const QString path = findCue(fileName, Program_Folder());
    if (path.isEmpty())
        report(QString("cue %1 not found").arg(fileName));
    else
        report(QString("cue %1 started from %2%3").arg(fileName, path, wait ? ", waiting for its end" : ""));
    cuePlayer().play(path, wait);
}

int RunnerServices::ExecCmd(const QString& commandLine) {
    report("tool started: " + commandLine);
    QElapsedTimer clock;
    clock.start();
    const std::optional<int> exitCode = runCommandLine(commandLine, defaultDataRoots());
    if (!exitCode) {
        report("tool could not be started: " + commandLine);
        return -1;
    }
    report(QString("tool ended with exit code %1 after %2 s: %3")
               .arg(*exitCode)
               .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 2)
               .arg(commandLine));
    return *exitCode;
}

void RunnerServices::Request_Restart() {
    const QString refusal = requestRestart();
    report(refusal.isEmpty() ? QString("restart requested") : "restart request refused: " + refusal);
}
