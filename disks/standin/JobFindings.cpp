#include "standin/JobFindings.h"

#include <QRegularExpression>

namespace standin {

namespace {

// The steps' names are the engine's own and never hold a slash; a target may hold anything.
const QRegularExpression& findingLine() {
    static const QRegularExpression pattern(
        "^(.+): (error record|device stats|scrub|online check|read-only check|trim|defragment|consolidate free space) "
        "(problem found|failed|stopped)(?: \\((.*)\\))?$");
    return pattern;
}

QString places(const QList<JobFindings::Finding>& findings) {
    QStringList targets;
    for (const auto& finding : findings)
        if (!targets.contains(finding.target)) targets << finding.target;
    if (targets.size() == 1) return targets.first();
    const QString last = targets.takeLast();
    return targets.join(", ") + " and " + last;
}

// "1 uncorrectable error ..." reads as a sentence once it begins with a capital and ends with a stop.
QString sentence(const QString& text) {
    if (text.isEmpty()) return text;
    QString out = text.left(1).toUpper() + text.mid(1);
    if (!out.endsWith('.')) out += '.';
    return out;
}

}  // namespace

void JobFindings::reportLine(const QString& line) {
    const QRegularExpressionMatch match = findingLine().match(line);
    if (!match.hasMatch()) return;
    const Finding finding{match.captured(1), match.captured(2), match.captured(4)};
    const QString outcome = match.captured(3);
    if (outcome == "problem found")
        problems_ << finding;
    else if (outcome == "failed")
        failures_ << finding;
    else
        stopped_ = true;
}

std::optional<Notice> noticeFor(const JobFindings& findings, bool check) {
    if (!findings.problems().isEmpty()) {
        Notice notice;
        notice.critical = true;
        notice.summary = "Tidewick found a problem on " + places(findings.problems());
        QStringList what;
        for (const auto& problem : findings.problems())
            what << sentence((findings.problems().size() > 1 ? problem.target + ", " : QString()) + problem.step +
                             ": " + problem.text);
        notice.body = what.join(' ') +
                      " Back up the files on it that matter to you now. Tidewick leaves it alone until it is "
                      "repaired; open Tidewick Disks for what to do next.";
        return notice;
    }
    if (!findings.failures().isEmpty()) {
        Notice notice;
        notice.summary = QString(check ? "Tidewick could not finish checking " : "Tidewick could not finish optimising ") +
                         places(findings.failures());
        QStringList what;
        for (const auto& failure : findings.failures())
            what << sentence((findings.failures().size() > 1 ? failure.target + ", " : QString()) + failure.step +
                             " failed: " + failure.text);
        notice.body = what.join(' ') +
                      " Nothing was lost; it is tried again at the next run. If it fails again, open Tidewick Disks "
                      "for the details.";
        return notice;
    }
    return std::nullopt;
}

}  // namespace standin
