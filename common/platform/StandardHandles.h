#pragma once

// Each program logs to standard error, which may be gone: closed at the start
// (2>&-), or a pipe whose reader has ended (Tidewick 2>&1 | head -c1). Neither
// may end or fail the program: a line that cannot be written is dropped.
// Called first thing in main().
void keepLoggingHarmless();
