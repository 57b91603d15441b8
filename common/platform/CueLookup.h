#pragma once

#include <QString>

// Looks a bare cue name up, without regard to letter case, in the user's
// sounds folder, then the program folder's sounds/, then each system data
// folder's Tidewick/sounds/. Gives "" when none has it.
QString findCue(const QString& bareName, const QString& programFolder);
