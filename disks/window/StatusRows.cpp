/*
 * Reads the status JSON into rows and puts those rows into the words the window shows. parseStatus
 * walks the array and fills one row per filesystem through small readers, which take a missing key
 * as empty or none, so a sparse object still makes a row as long as it names a mount or a device.
 * Text for the screen is escaped during this reading, so the StatusWords functions join it as it
 * stands and must not escape it again.
 */
#include "window/StatusRows.h"

#include "window/ShownText.h"
#include "model/Words.h"
#include "state/Results.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

namespace {

// Keeps "not given" apart from zero: a missing key or a value that is not a number gives none,
// while 0 stays a real figure. Fractions are cut off, and negative values pass, which count()
// refuses.
std::optional<qint64> figure(const QJsonObject& figures, const char* key) {
    const QJsonValue value = figures.value(QLatin1String(key));
    if (!value.isDouble()) return std::nullopt;
    return qint64(value.toDouble());
}

// A step's figure, a count: nothing for one below zero or not a number.
std::optional<std::uint64_t> count(const QJsonObject& figures, const char* key) {
    const QJsonValue value = figures.value(QLatin1String(key));
    if (!value.isDouble() || !(value.toDouble() >= 0)) return std::nullopt;
    return std::uint64_t(value.toDouble());
}

// A text field from outside, escaped for the screen.
QString text(const QJsonObject& object, const char* key) {
    return ShownText::escaped(object.value(QLatin1String(key)).toString());
}

// A missing or malformed time gives an invalid QDateTime, not an error; when() and day() turn that
// into "at an unknown time".
QDateTime time(const QJsonObject& object, const char* key) {
    return QDateTime::fromString(object.value(QLatin1String(key)).toString(), Qt::ISODate);
}

// None means there was no result object at all, which lastCheck() words as "never checked". An
// object with fields missing still counts as a result.
std::optional<StepResultRow> stepResult(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    StepResultRow result;
    result.when = time(object, "when");
    result.outcome = text(object, "outcome");
    result.step = text(object, "step");
    result.text = text(object, "text");
    // By the names the engine writes them with: one table of them.
    const QJsonObject figures = object.value("figures").toObject();
    // Each entry pairs a key with a pointer to a member of the figures, so one added to the table
    // is read here with no further change.
    for (const disks::FigureField& field : disks::figureFields())
        result.figures.*field.field = count(figures, field.name);
    return result;
}

// The kept verdict, an object of its own: {"kind", "reason", "advice",
// "command", "damaged_files", "damaged_blocks", "since", "change"}; the
// damaged files' names, for root, and why its files are never defragmented
// beside it in the filesystem's object.
void readVerdict(const QJsonObject& filesystem, FilesystemRow& row) {
    // Without a verdict this is an empty object, so the texts come out empty, the time invalid and
    // both damage counts none; the caller needs no check of its own.
    const QJsonObject verdict = filesystem.value("verdict").toObject();
    row.verdictKind = text(verdict, "kind");
    row.verdictReason = text(verdict, "reason");
    row.verdictAdvice = text(verdict, "advice");
    row.verdictCommand = text(verdict, "command");
    row.verdictSince = time(verdict, "since");
    row.damagedFiles = figure(verdict, "damaged_files");
    row.damagedBlocks = figure(verdict, "damaged_blocks");
    for (const QJsonValue& name : filesystem.value("damaged_file_names").toArray())
        row.damagedFileNames << ShownText::escaped(name.toString());
    row.neverDefragmented = text(filesystem, "never_defragmented");
}

// {"does": "trim", "why": [{"step": "trim", "runs": true, "why": "..."}, ...]}
void readNextRun(const QJsonObject& next, FilesystemRow& row) {
    row.nextDoes = text(next, "does");
    for (const QJsonValue& value : next.value("why").toArray()) {
        const QJsonObject object = value.toObject();
        NextRunReason reason{text(object, "step"), object.value("runs").toBool(), text(object, "why")};
        // An entry that is not an object reads as empty and is dropped here. A reason without a
        // step is kept, as nextReason() can show it alone.
        if (!reason.step.isEmpty() || !reason.why.isEmpty()) row.nextWhy << reason;
    }
}

// No array gives none, an empty array an empty list: the first says no health was given, the
// second that no disk was listed.
std::optional<QList<DiskHealthRow>> diskHealth(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QList<DiskHealthRow> disks;
    for (const QJsonValue& entry : value.toArray()) {
        const QJsonObject object = entry.toObject();
        DiskHealthRow disk;
        disk.device = text(object, "device");
        if (disk.device.isEmpty()) continue;
        disk.model = text(object, "model");
        disk.serial = text(object, "serial");
        disk.health = text(object, "health");
        disk.summary = text(object, "summary");
        disk.selfTest = text(object, "self_test");
        disk.since = time(object, "since");
        disk.checked = time(object, "checked");
        disks << disk;
    }
    return disks;
}

// The outcome, as the engine names it, in the window's words for a check or an
// optimisation; a word the engine does not have, as it is.
QString outcomeWords(const QString& outcome, bool check) {
    // Only these two outcomes are reworded: "skipped" becomes "could not look" for a check and
    // "not run" for an optimisation. Others, such as "failed", fall through and keep their own
    // word.
    const auto known = disks::parseOutcome(outcome.toStdString());
    if (known == disks::Outcome::Done) return check ? QStringLiteral("no problems found") : QStringLiteral("done");
    if (known == disks::Outcome::Skipped) return check ? QStringLiteral("could not look") : QStringLiteral("not run");
    return outcome;
}

// An optimisation that ended as it should, or whose outcome is not told.
bool plainlyDone(const StepResultRow& result) {
    // An empty outcome counts as done so that lastOptimise() still shows the figures and
    // lastOptimiseWhole() puts no bare colon before its words.
    return result.outcome.isEmpty() || disks::parseOutcome(result.outcome.toStdString()) == disks::Outcome::Done;
}

}  // namespace

// `error` is written only on failure and otherwise left as it was, so callers must go by the empty
// optional. An empty array is a success with no rows.
std::optional<QList<FilesystemRow>> parseStatus(const QByteArray& json, QString& error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = "the disk tools' status is not JSON: " + parseError.errorString();
        return std::nullopt;
    }
    if (!document.isArray()) {
        error = "the disk tools' status is not a list of filesystems";
        return std::nullopt;
    }
    QList<FilesystemRow> rows;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        FilesystemRow row;
        row.mount = text(object, "mount");
        // The device stands in for a missing mount, so a kept row has a name to show. An entry
        // that is not an object has neither and is skipped without failing the rest.
        if (row.mount.isEmpty()) row.mount = text(object, "device");
        if (row.mount.isEmpty()) continue;
        row.device = text(object, "device");
        row.uuid = text(object, "uuid");
        row.label = text(object, "label");
        row.type = text(object, "type");
        row.medium = text(object, "medium");
        row.sizeBytes = qint64(object.value("size_bytes").toDouble());
        row.usedBytes = qint64(object.value("used_bytes").toDouble());
        row.problem = object.value("problem").toBool();
        row.lastCheck = stepResult(object.value("last_check"));
        row.lastOptimise = stepResult(object.value("last_optimise"));
        readNextRun(object.value("next_run").toObject(), row);
        // Paths the window opens itself: kept as the engine gave them.
        row.mapPath = object.value("map").toString();
        row.mapBeforePath = object.value("map_before").toString();
        readVerdict(object, row);
        row.disks = diskHealth(object.value("disks"));
        rows << row;
    }
    return rows;
}

namespace StatusWords {

QString medium(const QString& medium) {
    if (medium == "ssd") return QStringLiteral("SSD");
    if (medium == "hdd") return QStringLiteral("hard disk");
    if (medium == "virtual") return QStringLiteral("virtual");
    return medium.isEmpty() ? QStringLiteral("unknown") : medium;
}

QString size(qint64 bytes, const QLocale& locale) {
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

QString scale(quint64 cellBytes, const QLocale& locale) {
    const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Divides by 1024 up to TiB, the last unit: 1572864 becomes 1536, then 1.5, giving "each cell
    // 1.5 MiB". A whole result drops its decimal, so 8388608 reads as 8 MiB.
    double value = double(cellBytes);
    while (value >= 1024 && unit < 4) value /= 1024, ++unit;
    const bool whole = value == double(qint64(value));
    return "each cell " + locale.toString(value, 'f', whole ? 0 : 1) + ' ' + units[unit];
}

QString usage(const FilesystemRow& row, const QLocale& locale) {
    // A size that was missing from the JSON arrives here as 0.
    if (row.sizeBytes <= 0) return QStringLiteral("size unknown");
    return size(row.usedBytes, locale) + " of " + size(row.sizeBytes, locale) + " used";
}

QString mountAndLabel(const FilesystemRow& row) {
    return row.label.isEmpty() ? row.mount : row.mount + " (" + row.label + ')';
}

QString when(const QDateTime& when, const QLocale& locale) {
    return when.isValid() ? locale.toString(when.toLocalTime(), QLocale::ShortFormat)
                          : QStringLiteral("at an unknown time");
}

QString day(const QDateTime& when, const QLocale& locale) {
    // The change to local time comes before the date is taken, since near midnight the local day
    // can differ from the stored one.
    return when.isValid() ? locale.toString(when.toLocalTime().date(), QLocale::ShortFormat)
                          : QStringLiteral("at an unknown time");
}

QString lastCheck(const FilesystemRow& row, const QLocale& locale) {
    if (!row.lastCheck) return QStringLiteral("never checked");
    return day(row.lastCheck->when, locale) + ": " + outcomeWords(row.lastCheck->outcome, true);
}

QString lastCheckWhole(const FilesystemRow& row, const QLocale& locale) {
    if (!row.lastCheck) return QStringLiteral("never checked");
    const StepResultRow& check = *row.lastCheck;
    return when(check.when, locale) + ": " + (check.text.isEmpty() ? outcomeWords(check.outcome, true) : check.text);
}

QString optimiseFigures(const StepResultRow& result, const QLocale& locale) {
    QStringList parts;
    const disks::StepFigures& figures = result.figures;
    // Measured, and nothing moved: one figure, as no work came between two.
    const bool onlyMeasured =
        figures.filesMoved == std::uint64_t(0) && figures.fragmentationBefore == figures.fragmentationAfter;
    // A missing filesMoved does not equal zero, so this needs a real 0: before 12, after 12 and
    // none moved give "fragmentation 12%". When only one of the two figures is known, neither
    // branch speaks.
    if (figures.fragmentationBefore && onlyMeasured)
        parts << QString("fragmentation %1%").arg(*figures.fragmentationBefore);
    else if (figures.fragmentationBefore && figures.fragmentationAfter)
        parts << QString("fragmentation %1% → %2%").arg(*figures.fragmentationBefore).arg(*figures.fragmentationAfter);
    if (figures.bytesTrimmed) parts << size(qint64(*figures.bytesTrimmed), locale) + " trimmed";
    if (figures.chunksFreed)
        parts << QString::fromStdString(disks::plural(*figures.chunksFreed, "chunk freed", "chunks freed"));
    return parts.join(", ");
}

QString lastOptimise(const FilesystemRow& row, const QLocale& locale) {
    // The reason shows only when there is no result; a filesystem that is never defragmented but
    // has a last result gets that result told instead.
    if (!row.lastOptimise && !row.neverDefragmented.isEmpty()) return "not defragmented: " + row.neverDefragmented;
    if (!row.lastOptimise) return QStringLiteral("never optimised");
    const StepResultRow& result = *row.lastOptimise;
    const bool plainDone = plainlyDone(result);
    // Figures would read as success, so they are held back for any other ending: a failed
    // defragment shows as "defragment, failed" here, while the details still give its figures.
    QString what = plainDone ? optimiseFigures(result, locale) : QString();
    if (what.isEmpty()) {
        what = outcomeWords(result.outcome, false);
        if (!result.step.isEmpty()) what = result.step + ", " + what;
    }
    return day(result.when, locale) + ": " + what;
}

QString lastOptimiseWhole(const FilesystemRow& row, const QLocale& locale) {
    if (!row.lastOptimise) return lastOptimise(row, locale);
    const StepResultRow& result = *row.lastOptimise;
    QString what = optimiseFigures(result, locale);
    if (what.isEmpty()) what = result.text.isEmpty() ? outcomeWords(result.outcome, false) : result.text;
    const bool plainDone = plainlyDone(result);
    // The outcome goes in front unless the words already open with it, so "failed" is not said
    // twice. This test must run before the step is added: skipped, with the text "on battery" and
    // the step "defragment", ends as "defragment, skipped: on battery".
    if (!plainDone && !what.startsWith(result.outcome)) what = result.outcome + ": " + what;
    if (!result.step.isEmpty()) what = result.step + ", " + what;
    return when(result.when, locale) + ": " + what;
}

QString nextRun(const FilesystemRow& row) {
    return row.nextDoes.isEmpty() ? QStringLiteral("nothing is due") : row.nextDoes;
}

QString nextReason(const NextRunReason& reason) {
    if (reason.step.isEmpty()) return reason.why;
    return reason.step + (reason.runs ? ": " : " skipped: ") + reason.why;
}

QString nextRunWhole(const FilesystemRow& row) {
    QStringList reasons;
    for (const NextRunReason& reason : row.nextWhy) reasons << nextReason(reason);
    const QString why = reasons.join("; ");
    // With nothing due, the reasons stand alone without brackets. With no reasons either the
    // result is empty; it is nextRun() that says "nothing is due".
    if (row.nextDoes.isEmpty()) return why;
    return why.isEmpty() ? row.nextDoes : row.nextDoes + " (" + why + ')';
}

}  // namespace StatusWords
