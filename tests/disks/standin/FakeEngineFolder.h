#pragma once

#include "OtherUserStage.h"

#include <QString>

#include <optional>

// A program folder of the test's own, staged where another user can run it
// and write its log: copies of both stand-ins and the window module, with a
// fake tidewick-disks next to them that logs its arguments,
// prints report lines and events, and ends as the environment tells it:
//   FAKE_EXIT=N   its exit code (0 by default)
//   FAKE_HOLD=1   it runs until SIGTERM, then reports the step stopped and exits 4
//   FAKE_TICKS=N  it prints N percentages, 50 ms apart, before its summary
//   FAKE_GATE=F   before each of its three percentages, it waits for the file F.1, F.2, F.3
//   FAKE_PROBLEM=1  it reports a problem found by its scrub, with its finding event
//   FAKE_FAILED=1   it reports its trim failed, with its finding event
//   FAKE_HOSTILE=1  a step on a mount named as markup (<img src="/dev/zero">) finds damage, after a
//                   line of a mount not included whose name reads as a finding line
//   FAKE_NOTHING=1  nothing is due: it starts no step and ends at once
class FakeEngineFolder {
public:
    explicit FakeEngineFolder(bool withEngine = true);

    bool ready() const { return ready_; }
    QString path() const { return stage_.path(); }
    QString program(const QString& name) const { return stage_.filePath(name); }
    // What the engine was started with, one argument a line.
    QStringList engineArguments() const;
    // The variable `name` of the engine's environment; nothing when it was not set.
    std::optional<QString> engineVariable(const QString& name) const;
    QString enginePidFile() const { return stage_.filePath("engine.pid"); }
    QString stoppedFile() const { return stage_.filePath("stopped"); }

private:
    OtherUserStage stage_;
    bool ready_ = false;
};

// The lines the fake engine prints.
namespace FakeEngine {
inline const QString Trimmed = "/mnt/a b: trim done (1048576 bytes)";
inline const QString Detail = "    fstrim: 1 MiB (1048576 bytes) trimmed";
inline const QString Summary = "Summary: 1 done, 1 skipped, 0 problems found, 0 failed";
inline const QString Stopped = "/mnt/a b: scrub failed (stopped)";
inline const QString StoppedSummary = "Summary: 1 done, 0 skipped, 0 problems found, 1 failed";
}  // namespace FakeEngine
