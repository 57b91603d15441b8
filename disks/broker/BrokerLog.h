#pragma once

#include <QString>

#include <cstdio>

// Every line the broker writes for the journal, what it started and what it
// refused or could not do: "tidewick-broker: " and the line, on stderr,
// flushed at once, so that a broker ended by its idle timer leaves none
// behind in a buffer.
void brokerLog(const QString& line, std::FILE* out = stderr);
