#pragma once

#include <QString>
#include <QStringList>

// Splits a command line as Windows does: blanks (spaces and tabs) separate the
// words, double quotes group blanks into a word and are themselves removed.
// The first word is the program, the rest are its arguments.
QStringList splitCommandLine(const QString& commandLine);
