#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Starts one DOS command line as a new process and blocks until it has ended.
// The program is looked up in the drive folders under `dataRoots`. Gives the
// exit code, or nothing when the program could not be started.
std::optional<int> runCommandLine(const QString& commandLine, const QStringList& dataRoots);

// The same, with -1 for a program that could not be started.
int ExecCmd(const QString& commandLine, const QStringList& dataRoots);
