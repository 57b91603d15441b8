#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The launcher beneath the runner's ExecCmd (RunnerServices): starts one DOS
// command line as a new process and blocks until it has ended. The program is
// looked up in the drive folders under `dataRoots`. Gives the exit code, or
// nothing when the program could not be started.
std::optional<int> runCommandLine(const QString& commandLine, const QStringList& dataRoots);
