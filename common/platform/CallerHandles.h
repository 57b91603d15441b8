#pragma once

// For a program started detached, which outlives its caller: its standard
// handles become /dev/null and every other descriptor it was given is
// closed, so that nothing of its caller's stays open while it lives (a pipe
// held open keeps the caller's reader waiting for its end). Called first
// thing in main().
void dropCallerHandles();
