#pragma once

#include <QString>

#include <functional>

// Starts a command line without waiting for it and gives the started
// program's id, or 0 when it could not be started. "notepad.exe" is the
// platform's text viewer: the rest of the command line is one path (DOS
// separators become "/"), opened with xdg-open from PATH. When xdg-open ends
// with an error within its first seconds, as it does when it finds no program
// to show the file with, `failedSoon` is called from the event loop.
qint64 startProgram(const QString& commandLine, std::function<void()> failedSoon);
