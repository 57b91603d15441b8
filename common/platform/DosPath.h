#pragma once

#include <QString>
#include <QStringList>

// Maps a DOS program path such as "C:\WINDOWS\DEFRAG.EXE" to a file in the
// drive folder of its drive letter: <root>/Tidewick/drives/c/WINDOWS/DEFRAG.EXE,
// tried under the user's data folder first, then under each system data folder.
// Every component matches without regard to letter case. The result is a path
// inside that drive folder, reached through folders that lie inside it, whose
// file is executable and regular; the file itself may be a link that leads
// anywhere, as an installed tool is. "" when there is none.
QString resolveDosProgram(const QString& dosPath, const QStringList& dataRoots);

// The data roots in their lookup order: the user's, then the system's.
QStringList defaultDataRoots();
