#pragma once

#include <QString>

// Every line a stand-in writes on stderr of what it could not do or what the
// user must know (the runner's log, or the terminal): "scandskw.exe: " or
// "defrag.exe: " and the line, flushed at once.
void standinSays(const QString& programName, const QString& line);
