#include "standin/StandinLog.h"

#include <cstdio>

void standinSays(const QString& programName, const QString& line) {
    // A stderr that cannot be written to has no one left to tell.
    std::fprintf(stderr, "%s: %s\n", programName.toLocal8Bit().constData(), line.toLocal8Bit().constData());
    std::fflush(stderr);
}
