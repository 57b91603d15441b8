#pragma once

#include <QString>

// Starts a command line without waiting for it and gives the started
// program's id, or 0 when it could not be started. "notepad.exe" is the
// platform's text viewer: the rest of the command line is one path (DOS
// separators become "/"), opened with xdg-open from PATH, detached.
qint64 startProgram(const QString& commandLine);
