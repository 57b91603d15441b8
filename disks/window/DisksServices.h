#pragma once

// What the window needs of the system, through one narrow interface: the
// platform piece runs the engine and the stand-ins; tests give a fake.

#include <QByteArray>
#include <QString>

#include <functional>

enum class DisksJob { Check, OptimiseFiles };

class DisksServices {
public:
    virtual ~DisksServices() = default;

    // The engine's `status --json`, handed to `done` when it has ended: the
    // text, or an empty text and the reason.
    virtual void readStatus(std::function<void(const QByteArray& json, const QString& error)> done) = 0;
    // A map file the status names; empty when it cannot be read.
    virtual QByteArray readMapFile(const QString& path) = 0;
    // Starts the stand-in of the runner's command line for `job`; `ended` is
    // called when it has ended, with an empty text, or at once with why it
    // cannot be followed to its end (it runs on all the same). False, with
    // the reason, when it cannot start.
    using JobEnded = std::function<void(const QString& unfollowed)>;
    virtual bool startJob(DisksJob job, JobEnded ended, QString& error) = 0;
    // The same for one filesystem: the stand-in's line with `--only UUID=<uuid>`.
    virtual bool startJobFor(DisksJob job, const QString& uuid, JobEnded ended, QString& error) = 0;
    // What `job` would do to that one filesystem now: the stand-in's plan
    // (`--plan --only UUID=<uuid>`), its lines as the engine words them, or an
    // empty text and the reason.
    virtual void readPlan(DisksJob job, const QString& uuid,
                          std::function<void(const QString& lines, const QString& error)> done) = 0;
    // Calls `changed` whenever the kept results may have changed.
    virtual void watchResults(std::function<void()> changed) = 0;
    // Ends the plans still being read, whose answers are no longer wanted:
    // none of their `done` is called after this.
    virtual void cancelPlans() = 0;
};
