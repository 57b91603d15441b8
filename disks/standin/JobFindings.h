#pragma once

#include "wire/LineProtocol.h"

#include <QList>
#include <QString>

#include <optional>

namespace standin {

// What a job found and where, from the engine's "@finding" events alone: the
// report lines people read are never matched, so no mount point, label or
// tool line can pass for a finding.
class JobFindings {
public:
    void add(const disks::Finding& finding) { all_ << finding; }
    const QList<disks::Finding>& all() const { return all_; }

private:
    QList<disks::Finding> all_;
};

// A desktop notification in a user's words. Both texts are plain: the
// notification escapes the body's markup as it sends it.
struct Notice {
    QString summary;        // "Tidewick found a problem on /home"
    QString body;           // what was found, where, and what to do
    bool critical = false;  // a new problem: it stays until dismissed; a reminder or a failure is normal
};

// The notice for a job's end: a problem found (damage, recorded errors, a
// disk's health) wins over a failed step, which wins over a check that could
// not look. A problem the check before already found unchanged
// (change=unchanged) is told again as a normal reminder, never as a new
// critical notice. Nothing when all went well, nothing was due or the job
// was stopped.
std::optional<Notice> noticeFor(const JobFindings& findings, bool check);

// What the progress window's row of a filesystem says of a finding: "damage found: 16 damaged blocks".
QString rowWords(const disks::Finding& finding);

// The target as the lines show it, its controls and bidi controls escaped.
QString shownTarget(const disks::Finding& finding);

}  // namespace standin
