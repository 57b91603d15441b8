/*
 * Puts a job's findings into words: a full notice for the desktop and a few words for a row of the
 * progress window. noticeFor picks the most serious group of findings, names its places in the
 * summary and has body() join one passage for each finding. The passages are built from named
 * figures of the finding, and a figure that is absent mostly just leaves its phrase out. Target,
 * step and figure texts go through the escaping helpers before they reach a sentence.
 */
#include "standin/JobFindings.h"

#include "standin/CutText.h"
#include "model/Words.h"

#include <QStringList>

#include <algorithm>

namespace standin {

namespace {

using disks::Finding;
using disks::FindingKind;

// A whole place is in the body; the summary, one line, gives at most this much of each.
constexpr int SummaryTargetLength = 60;
// The body tells this many findings; the rest are counted.
constexpr int BodyFindings = 5;

// An absent figure and an empty one both give an empty string, so callers need only test
// isEmpty().
QString figure(const Finding& finding, const char* name) {
    const std::string* value = finding.figure(name);
    return value ? QString::fromStdString(disks::oneLine(*value)) : QString();
}

// A figure that is a count, or nothing.
std::optional<qulonglong> count(const Finding& finding, const char* name) {
    // An absent figure reads as an empty string, which fails to convert just as a word or a
    // negative number does. Zero converts, so callers can tell "0" from no figure at all.
    bool ok = false;
    const qulonglong value = figure(finding, name).toULongLong(&ok);
    return ok ? std::optional<qulonglong>(value) : std::nullopt;
}

// Needs at least one finding, as takeLast() on an empty list is not allowed; noticeFor checks that
// before each call. A place with two findings is named once. Three places read "/, /home and
// /srv".
QString places(const QList<Finding>& findings) {
    QStringList targets;
    for (const auto& finding : findings) {
        const QString target = cutInTheMiddle(shownTarget(finding), SummaryTargetLength);
        if (!targets.contains(target)) targets << target;
    }
    if (targets.size() == 1) return targets.first();
    const QString last = targets.takeLast();
    return targets.join(", ") + " and " + last;
}

QString stepWords(const Finding& finding) { return QString::fromStdString(disks::oneLine(finding.step)); }

// Without a "change" figure the finding does not count as unchanged, so it is announced as new.
bool unchanged(const Finding& finding) { return figure(finding, "change") == "unchanged"; }

// With count=16 and files=2 for a step "scrub" on /home the first sentence ends ": 16 damaged
// blocks in 2 files."; each part is added only if its figure is there.
QString damageSentences(const Finding& finding, const QString& where) {
    QString text = "The " + stepWords(finding) + " of " + where + " found data that cannot be read back or repaired";
    if (const auto blocks = count(finding, "count"))
        text += ": " + QString::fromStdString(disks::plural(*blocks, "damaged block", "damaged blocks"));
    if (const auto files = count(finding, "files"))
        text += " in " + QString::fromStdString(disks::plural(*files, "file", "files"));
    if (const QString since = figure(finding, "since"); !since.isEmpty()) text += ", damaged since " + since;
    text += '.';
    const QString change = figure(finding, "change");
    if (change == "unchanged") text += " Nothing has changed since the check before.";
    if (change == "grown") text += " The damage has grown since the check before: the disk may be failing.";
    // The "repair" figure decides the advice: a named tool is to be run on the unmounted
    // filesystem, and without one the damaged files are to be restored or deleted one by one.
    if (const QString tool = figure(finding, "repair"); !tool.isEmpty())
        return text + " Back up the files on it that matter to you, then repair it with " + tool +
               " while it is unmounted.";
    return text +
           " Restore each damaged file from a backup or delete it, then check again (Check now in Tidewick "
           "Disks); tidewick-disks status, run as root, names the files. If the damage grows, the disk may be "
           "failing: back up what matters to you now.";
}

// The presence of "new" chooses the wording. With new=3 and errors=12 it says "show 3 new errors
// (12 in all)."; with errors=12 alone it says "holds 12 errors."
QString errorsSentences(const Finding& finding, const QString& where) {
    // New errors are the device error counters' (btrfs); the others a filesystem's own error record.
    const auto all = count(finding, "errors"), fresh = count(finding, "new");
    QString text;
    if (fresh)
        text = "The device error counters of " + where + " show " +
               QString::fromStdString(disks::plural(*fresh, "new error", "new errors")) +
               (all ? " (" + QString::number(*all) + " in all)." : QString("."));
    else
        text = "The error record of " + where + " holds " +
               (all ? QString::fromStdString(disks::plural(*all, "error", "errors")) : "errors") + '.';
    // A "marked" figure of yes or no takes precedence over the advice about scrubbing, which is
    // given only for new device errors without such a mark.
    const QString marked = figure(finding, "marked");
    if (marked == "yes")
        text += " It is marked for a full check at its next mount: restart the computer to have it checked.";
    else if (marked == "no")
        text += " Run e2fsck -f on it while it is unmounted, or boot once with fsck.mode=force.";
    else if (fresh)
        text += " A check on mains power scrubs it and names any damaged file.";
    return text + " Back up the files on it that matter to you now.";
}

// The details are gathered in a list first, so that the colon appears only when there is at least
// one and the commas fall between them.
QString healthSentences(const Finding& finding, const QString& where) {
    QString text = "The disk " + where;
    if (const QString model = figure(finding, "model"); !model.isEmpty()) text += " (" + model + ")";
    text += " reports a problem in its own health record";
    QStringList figures;
    if (figure(finding, "verdict") == "failing") figures << "its own verdict is that it is failing";
    if (const auto reallocated = count(finding, "reallocated"))
        figures << QString::fromStdString(disks::plural(*reallocated, "reallocated sector", "reallocated sectors"));
    if (const auto pending = count(finding, "pending"))
        figures << QString::fromStdString(disks::plural(*pending, "sector", "sectors")) + " waiting to be reallocated";
    if (const auto uncorrectable = count(finding, "uncorrectable"))
        figures << QString::fromStdString(
            disks::plural(*uncorrectable, "uncorrectable sector", "uncorrectable sectors"));
    if (const auto reported = count(finding, "reported-uncorrectable"))
        figures << QString::fromStdString(disks::plural(*reported, "uncorrectable error", "uncorrectable errors"));
    if (const auto defects = count(finding, "grown-defects"))
        figures << QString::fromStdString(disks::plural(*defects, "grown defect", "grown defects"));
    if (const auto media = count(finding, "media-errors"))
        figures << QString::fromStdString(disks::plural(*media, "media error", "media errors"));
    // For these two an absent figure counts as 0 and adds nothing. Wear is mentioned from 100 on:
    // 99 is left out, 100 and 130 are told.
    if (count(finding, "critical-warning").value_or(0) != 0) figures << "a critical warning";
    if (count(finding, "percentage-used").value_or(0) >= 100) figures << "its rated wear used up";
    if (figure(finding, "self-test") == "failed") figures << "a failed self-test";
    if (!figures.isEmpty()) text += ": " + figures.join(", ");
    text += '.';
    const QString change = figure(finding, "change");
    if (change == "unchanged") text += " Nothing has changed since the check before.";
    if (change == "grown") text += " It has grown since the check before.";
    return text + " The disk may be failing: back up what matters to you now and plan to replace it.";
}

QString notCheckedSentences(const Finding& finding, const QString& where) {
    QString text = "The step " + stepWords(finding) + " could not look at " + where;
    if (figure(finding, "reason") == "busy") text += ": another Tidewick job was working on it";
    return text + ". It is checked at the next run.";
}

// The target is escaped here once for all the passages, which take it as ready text.
QString sentencesOf(const Finding& finding) {
    const QString where = shownTarget(finding);
    switch (finding.kind) {
    case FindingKind::Damage: return damageSentences(finding, where);
    case FindingKind::RecordedErrors: return errorsSentences(finding, where);
    case FindingKind::Health: return healthSentences(finding, where);
    case FindingKind::NotChecked: return notCheckedSentences(finding, where);
    case FindingKind::Failed: return "The step " + stepWords(finding) + " on " + where + " could not do its work.";
    case FindingKind::Stopped: return "The step " + stepWords(finding) + " on " + where + " was stopped.";
    }
    // Reached only by a value that none of the cases names.
    return {};
}

// Seven findings give five passages, then "And 2 more.", then `last`, which closes the body
// however many findings there are.
QString body(const QList<Finding>& findings, const QString& last) {
    QStringList parts;
    for (int i = 0; i < findings.size() && i < BodyFindings; ++i) parts << sentencesOf(findings[i]);
    if (findings.size() > BodyFindings) parts << QString("And %1 more.").arg(findings.size() - BodyFindings);
    parts << last;
    return parts.join(' ');
}

// Keeps the order in which the findings were added, so the summary and the body name places in the
// same order.
QList<Finding> ofKinds(const JobFindings& findings, std::initializer_list<FindingKind> kinds) {
    QList<Finding> chosen;
    for (const Finding& finding : findings.all())
        if (std::find(kinds.begin(), kinds.end(), finding.kind) != kinds.end()) chosen << finding;
    return chosen;
}

}  // namespace

// The progress rows and the notices both take their target from here, so a place reads the same in
// each.
QString shownTarget(const Finding& finding) { return QString::fromStdString(disks::escapeTarget(finding.target)); }

// The first group that is not empty returns, so a job gives one notice at most, and failed steps
// are not mentioned beside a problem. Findings of kind Stopped are not asked for, so they alone
// give no notice. `check` only chooses between "checking" and "optimising" in the summary of a
// failure.
std::optional<Notice> noticeFor(const JobFindings& findings, bool check) {
    const QList<Finding> problems =
        ofKinds(findings, {FindingKind::Damage, FindingKind::RecordedErrors, FindingKind::Health});
    if (!problems.isEmpty()) {
        Notice notice;
        // One problem that is not unchanged makes the whole notice critical: with /home unchanged
        // and /srv grown, both places stand under "found a problem on".
        notice.critical = !std::all_of(problems.begin(), problems.end(), unchanged);
        notice.summary =
            (notice.critical ? "Tidewick found a problem on " : "Reminder: still a problem on ") + places(problems);
        notice.body = body(problems,
                           "Tidewick leaves it alone until it is repaired; open Tidewick Disks for what "
                           "to do next.");
        return notice;
    }
    const QList<Finding> failures = ofKinds(findings, {FindingKind::Failed});
    if (!failures.isEmpty()) {
        // `critical` keeps its default of false here and in the next group.
        Notice notice;
        notice.summary =
            QString(check ? "Tidewick could not finish checking " : "Tidewick could not finish optimising ") +
            places(failures);
        notice.body = body(failures,
                           "Nothing was lost; it is tried again at the next run. If it fails again, open "
                           "Tidewick Disks for the details.");
        return notice;
    }
    const QList<Finding> unchecked = ofKinds(findings, {FindingKind::NotChecked});
    if (!unchecked.isEmpty()) {
        Notice notice;
        notice.summary = "Tidewick could not check " + places(unchecked);
        notice.body = body(unchecked, "Open Tidewick Disks for the details.");
        return notice;
    }
    return std::nullopt;
}

// Kept to a few words for one row; the advice and the other figures are told only in the notice.
QString rowWords(const Finding& finding) {
    switch (finding.kind) {
    case FindingKind::Damage: {
        const auto blocks = count(finding, "count");
        return "damage found" +
               (blocks ? ": " + QString::fromStdString(disks::plural(*blocks, "damaged block", "damaged blocks"))
                       : QString());
    }
    case FindingKind::RecordedErrors: {
        const auto all = count(finding, "errors");
        return "errors recorded" + (all ? ": " + QString::number(*all) : QString());
    }
    case FindingKind::Health: return "the disk reports a health problem";
    case FindingKind::Failed: return stepWords(finding) + " failed";
    case FindingKind::Stopped: return stepWords(finding) + " stopped";
    case FindingKind::NotChecked: return "not checked";
    }
    return {};
}

}  // namespace standin
