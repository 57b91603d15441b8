/*
 * Turns the data of one status row into words: a kind, a headline, and lists of what was found,
 * what to do and what comes next, with separate functions for the health of its disks. verdictOf()
 * settles the kind first, then the reason, and hands them to the helpers, so that headline and
 * details rest on the same decision. The row's kept verdict, reason and advice are looked at
 * first; the last check's outcome and fixed texts fill in where they are empty.
 */
#include "window/RowVerdict.h"

#include "model/DiskRecord.h"
#include "state/Results.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

// "the check found" -> "The check found.": a sentence of its own.
QString sentence(QString text) {
    text = text.trimmed();
    // Blank text stays empty instead of becoming a lone full stop, and text[0] below needs at
    // least one character.
    if (text.isEmpty()) return text;
    text[0] = text[0].toUpper();
    if (!text.endsWith('.') && !text.endsWith('!') && !text.endsWith('?')) text += '.';
    return text;
}

QString day(const QDateTime& when, const QLocale& locale) {
    // Converted before the date is taken: 23:30 UTC is already the next day two hours to the east.
    return locale.toString(when.toLocalTime().date(), QLocale::ShortFormat);
}

// A word of a command a user copies into a shell, quoted as the engine quotes its commands.
QString shellWord(const QString& word) {
    // An empty word does not match, since the pattern asks for at least one character, and comes
    // back as a pair of quotes.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+:@%,=-]+$"));
    if (plain.match(word).hasMatch()) return word;
    // A single quote cannot stand inside single quotes, so each one closes them, adds an escaped
    // quote and opens them again: a'b becomes 'a'\''b'.
    return '\'' + QString(word).replace('\'', QStringLiteral("'\\''")) + '\'';
}

// The kept verdict's kind, by the engine's word for each.
std::optional<VerdictKind> keptKind(const QString& word) {
    // The words come from verdictKindWord(), so there is no second table to keep in step. The list
    // of kinds is written out, though: a new kind has to be added here too, or its word gives
    // nullopt and kindOf() falls back on the last check.
    for (const VerdictKind kind : {VerdictKind::Ok, VerdictKind::Attention, VerdictKind::NotChecked,
                                   VerdictKind::Waiting, VerdictKind::NeverChecked})
        if (word.toStdString() == disks::verdictKindWord(kind)) return kind;
    return std::nullopt;
}

// The last check's outcome, by the engine's word for it.
std::optional<disks::Outcome> lastCheckOutcome(const FilesystemRow& row) {
    // No check and an outcome word that does not parse both give nullopt; kindOf() tells them
    // apart by testing lastCheck first.
    if (!row.lastCheck) return std::nullopt;
    return disks::parseOutcome(row.lastCheck->outcome.toStdString());
}

// The order decides: the kept kind wins over everything, then the row's problem flag, which
// overrules even an outcome of Done, and only then the outcome itself.
VerdictKind kindOf(const FilesystemRow& row) {
    if (const auto kind = keptKind(row.verdictKind)) return *kind;
    // Without the kept verdict: what the last check's outcome says.
    if (row.problem) return VerdictKind::Attention;
    if (!row.lastCheck) return VerdictKind::NeverChecked;
    const auto outcome = lastCheckOutcome(row);
    if (!outcome) return VerdictKind::Ok;
    switch (*outcome) {
    case disks::Outcome::ProblemFound:
    case disks::Outcome::Failed: return VerdictKind::Attention;
    case disks::Outcome::Skipped: return VerdictKind::NotChecked;
    case disks::Outcome::Stopped: return VerdictKind::Waiting;
    case disks::Outcome::Done: return VerdictKind::Ok;
    }
    return VerdictKind::Ok;
}

// The reason when the engine gives none: from the outcome alone.
QString reasonOf(const FilesystemRow& row, VerdictKind kind) {
    // The fallbacks test the outcome as well as the kind, since Attention can also come from the
    // problem flag or from ProblemFound. Those have no fallback reason, and the result is then
    // empty, which the callers allow for.
    if (!row.verdictReason.isEmpty()) return row.verdictReason;
    const auto outcome = lastCheckOutcome(row);
    if (kind == VerdictKind::Attention && outcome == disks::Outcome::Failed)
        return QStringLiteral("the last check failed");
    if (kind == VerdictKind::Waiting && outcome == disks::Outcome::Stopped)
        return QStringLiteral("the last check was stopped before its end");
    return {};
}

QString headlineOf(VerdictKind kind, const QString& reason) {
    // The colon appears only with a reason: a stopped check gives "Waiting: the last check was
    // stopped before its end", an empty reason just "Waiting".
    const auto with = [&reason](const QString& head) { return reason.isEmpty() ? head : head + ": " + reason; };
    switch (kind) {
    case VerdictKind::Ok: return QStringLiteral("OK");
    // The engine's reason carries its own figures (the damaged files and blocks, since when).
    case VerdictKind::Attention: return with(QStringLiteral("Needs attention"));
    case VerdictKind::NotChecked: return with(QStringLiteral("Not checked"));
    case VerdictKind::Waiting: return with(QStringLiteral("Waiting"));
    case VerdictKind::NeverChecked: return QStringLiteral("Never checked");
    }
    return {};
}

QStringList foundOf(const FilesystemRow& row, VerdictKind kind, const QString& reason, const QLocale& locale) {
    QStringList found;
    // The leading space belongs to the date, so the sentences read properly without a check too:
    // "The check found a problem."
    const QString on = row.lastCheck ? " on " + day(row.lastCheck->when, locale) : QString();
    const QString checkWords = row.lastCheck ? row.lastCheck->text : QString();
    switch (kind) {
    case VerdictKind::Ok: found << "The last check" + on + " found no problem."; break;
    case VerdictKind::Attention:
        // The check's own text is quoted only when no reason was kept. It then takes precedence
        // over a fallback reason, so a failed check that left a text shows that text, not "the
        // last check failed".
        if (!row.verdictReason.isEmpty() || checkWords.isEmpty())
            found << sentence("The check" + on + " found a problem" + (reason.isEmpty() ? QString() : ": " + reason));
        else
            found << sentence("The check" + on + " said: " + checkWords);
        if (row.verdictSince.isValid()) found << "First found on " + day(row.verdictSince, locale) + '.';
        for (const QString& name : row.damagedFileNames) found << "Damaged: " + name;
        break;
    case VerdictKind::NotChecked: {
        // Without the kept reason, the check's own words say why.
        const QString why = reason.isEmpty() ? checkWords : reason;
        found << sentence("The check could not look at it" + (why.isEmpty() ? QString() : ": " + why));
        if (row.verdictSince.isValid()) found << "Not checked since " + day(row.verdictSince, locale) + '.';
        break;
    }
    case VerdictKind::Waiting:
        found << sentence("The check waits" + (reason.isEmpty() ? QString() : ": " + reason));
        if (row.verdictSince.isValid()) found << "Waiting since " + day(row.verdictSince, locale) + '.';
        break;
    case VerdictKind::NeverChecked: found << QStringLiteral("No check has looked at it yet."); break;
    }
    return found;
}

QStringList todoOf(const FilesystemRow& row, VerdictKind kind) {
    // Kept advice replaces all the general texts below, and its command gets a line of its own. A
    // command without advice is used only for NotChecked.
    if (!row.verdictAdvice.isEmpty()) {
        QStringList todo{sentence(row.verdictAdvice)};
        if (!row.verdictCommand.isEmpty()) todo << "The command: " + row.verdictCommand;
        return todo;
    }
    switch (kind) {
    case VerdictKind::Ok: return {QStringLiteral("Nothing to do.")};
    case VerdictKind::Attention:
        // The count is optional: an unknown count and a count of 0 both lead to the general
        // advice.
        if (row.damagedFiles && *row.damagedFiles > 0)
            return {QStringLiteral("Restore each damaged file from a backup, or delete it, then choose Check now."),
                    QStringLiteral("If the damage grows, the disk may be failing: back up now.")};
        return {QStringLiteral("Put right what the check found, then choose Check now.")};
    case VerdictKind::NotChecked:
        if (!row.verdictCommand.isEmpty())
            return {"Check it while it is not mounted, with the command " + row.verdictCommand + '.'};
        // With -n, xfs_repair only examines and changes nothing. The device is quoted for the
        // shell because the user may paste the line; without a known device, the word DEVICE marks
        // where it goes.
        if (row.type == "xfs")
            return {"Check it while it is not mounted, with the command xfs_repair -n " +
                    (row.device.isEmpty() ? QStringLiteral("DEVICE") : shellWord(row.device)) + '.'};
        return {QStringLiteral("Check it while it is not mounted, with its filesystem's own tool.")};
    case VerdictKind::Waiting: return {QStringLiteral("Nothing: a later run checks it when it can.")};
    case VerdictKind::NeverChecked:
        return {QStringLiteral("Nothing: the next check looks at it, or choose Check now.")};
    }
    return {};
}

// The engine gives the next run's reasons one for each step: a sentence each.
QStringList nextOf(const FilesystemRow& row) {
    // An empty text and two wordings all mean that nothing is due. The reasons are added in either
    // case, so a run that does nothing can still say why.
    const bool nothing = row.nextDoes.isEmpty() || row.nextDoes == "nothing" || row.nextDoes == "nothing is due";
    QStringList next{nothing ? QStringLiteral("The next normal run does nothing here.")
                             : "The next normal run does: " + row.nextDoes + '.'};
    for (const NextRunReason& reason : row.nextWhy) next << sentence(StatusWords::nextReason(reason));
    return next;
}

// A disk's health by the engine's word for it ("ok", "not-reported" ...).
std::optional<disks::DiskHealth> healthOf(const QString& word) { return disks::diskHealthOf(word.toStdString()); }

// A word that names no known health compares unequal to every value, so this is false for it.
bool healthIs(const QString& word, disks::DiskHealth health) { return healthOf(word) == health; }

// Ranks a disk for healthWords(), higher being worse. An unknown word ranks with Ok, so it never
// displaces a disk already chosen.
int severity(const QString& word) {
    const auto health = healthOf(word);
    if (!health) return 0;
    switch (*health) {
    case disks::DiskHealth::Problem: return 3;
    case disks::DiskHealth::NotRead: return 2;
    case disks::DiskHealth::NotReported: return 1;
    case disks::DiskHealth::Ok: return 0;
    }
    return 0;
}

QString healthWord(const QString& word) {
    const auto health = healthOf(word);
    // An unknown word is shown as it came, so a health this window has no text for still reaches
    // the user.
    if (!health) return word.isEmpty() ? QStringLiteral("Not read") : word;
    switch (*health) {
    case disks::DiskHealth::Ok: return QStringLiteral("OK");
    case disks::DiskHealth::Problem: return QStringLiteral("Problem");
    case disks::DiskHealth::NotReported: return QStringLiteral("Not reported");
    case disks::DiskHealth::NotRead: return QStringLiteral("Not read");
    }
    return word;
}

}  // namespace

RowVerdict verdictOf(const FilesystemRow& row, const QLocale& locale) {
    RowVerdict verdict;
    verdict.kind = kindOf(row);
    const QString reason = reasonOf(row, verdict.kind);
    verdict.headline = headlineOf(verdict.kind, reason);
    verdict.found = foundOf(row, verdict.kind, reason, locale);
    verdict.todo = todoOf(row, verdict.kind);
    verdict.next = nextOf(row);
    if (!row.neverDefragmented.isEmpty()) verdict.next << sentence("Not defragmented: " + row.neverDefragmented);
    return verdict;
}

QString healthWords(const FilesystemRow& row) {
    // Must come before first(), which needs a list with at least one disk.
    if (!row.disks || row.disks->isEmpty()) return {};
    const DiskHealthRow* worst = &row.disks->first();
    // Only a strictly worse disk replaces the one held, so the first of equals is named. Disks
    // /dev/sda not read, /dev/sdb and /dev/sdc both with a problem give "Problem on /dev/sdb (3
    // disks)".
    for (const DiskHealthRow& disk : *row.disks)
        if (severity(disk.health) > severity(worst->health)) worst = &disk;
    QString words = healthWord(worst->health);
    if (healthIs(worst->health, disks::DiskHealth::Problem)) words += " on " + worst->device;
    if (row.disks->size() > 1) words += QString(" (%1 disks)").arg(row.disks->size());
    return words;
}

// Each sentence is built from the parts the disk has; empty texts and invalid times are left out
// with their punctuation. A disk with only a serial number S1 that reports nothing gives "/dev/sdb
// (serial S1): health not reported by the disk."
QStringList healthSentences(const FilesystemRow& row, const QLocale& locale) {
    QStringList sentences;
    if (!row.disks) return sentences;
    for (const DiskHealthRow& disk : *row.disks) {
        QStringList about;
        if (!disk.model.isEmpty()) about << disk.model;
        if (!disk.serial.isEmpty()) about << "serial " + disk.serial;
        QString text = disk.device + (about.isEmpty() ? QString() : " (" + about.join(", ") + ')') + ": health " +
                       healthWord(disk.health).toLower() +
                       (healthIs(disk.health, disks::DiskHealth::NotReported) ? " by the disk" : "");
        // A disk that tells nothing has nothing to add to that.
        if (!disk.summary.isEmpty() && !healthIs(disk.health, disks::DiskHealth::NotReported))
            text += ", " + disk.summary;
        if (disk.since.isValid()) text += ", since " + day(disk.since, locale);
        if (!disk.selfTest.isEmpty()) text += "; its own self-test: " + disk.selfTest;
        if (disk.checked.isValid())
            text += "; read " + locale.toString(disk.checked.toLocalTime(), QLocale::ShortFormat);
        sentences << text + '.';
    }
    return sentences;
}
