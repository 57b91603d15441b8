#pragma once

namespace disks {

// SIGTERM and SIGINT ask the engine to stop: the step in hand is ended the
// way its tool needs, nothing more is started, and the engine exits with
// ExitCode::Stopped (4).
void installStopSignals();
bool stopRequested();
int stopSignal();  // the signal that asked, 0 when none did

}  // namespace disks
