#include "window/StatusRows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

std::optional<qint64> figure(const QJsonObject& figures, const char* key) {
    const QJsonValue value = figures.value(QLatin1String(key));
    if (!value.isDouble()) return std::nullopt;
    return qint64(value.toDouble());
}

std::optional<StepResultRow> stepResult(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    StepResultRow result;
    result.when = QDateTime::fromString(object.value("when").toString(), Qt::ISODate);
    result.outcome = object.value("outcome").toString();
    result.step = object.value("step").toString();
    result.text = object.value("text").toString();
    const QJsonObject figures = object.value("figures").toObject();
    result.bytesTrimmed = figure(figures, "bytes_trimmed");
    result.fragmentationBefore = figure(figures, "fragmentation_before");
    result.fragmentationAfter = figure(figures, "fragmentation_after");
    result.filesMoved = figure(figures, "files_moved");
    result.chunksFreed = figure(figures, "chunks_freed");
    result.errorsFound = figure(figures, "errors_found");
    return result;
}

QString plural(qint64 count, const QString& one, const QString& many) {
    return QString::number(count) + ' ' + (count == 1 ? one : many);
}

QString outcomeWords(const QString& outcome, bool check) {
    if (outcome == "done") return check ? QStringLiteral("no problems found") : QStringLiteral("done");
    return outcome;
}

}  // namespace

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
        row.mount = object.value("mount").toString();
        if (row.mount.isEmpty()) row.mount = object.value("device").toString();
        if (row.mount.isEmpty()) continue;
        row.device = object.value("device").toString();
        row.uuid = object.value("uuid").toString();
        row.label = object.value("label").toString();
        row.type = object.value("type").toString();
        row.medium = object.value("medium").toString();
        row.sizeBytes = qint64(object.value("size_bytes").toDouble());
        row.usedBytes = qint64(object.value("used_bytes").toDouble());
        row.problem = object.value("problem").toBool();
        row.lastCheck = stepResult(object.value("last_check"));
        row.lastOptimise = stepResult(object.value("last_optimise"));
        const QJsonObject next = object.value("next_run").toObject();
        row.nextDoes = next.value("does").toString();
        row.nextWhy = next.value("why").toString();
        row.mapPath = object.value("map").toString();
        row.mapBeforePath = object.value("map_before").toString();
        rows << row;
    }
    return rows;
}

namespace Words {

QString medium(const QString& medium) {
    if (medium == "ssd") return QStringLiteral("SSD");
    if (medium == "hdd") return QStringLiteral("hard disk");
    if (medium == "virtual") return QStringLiteral("virtual");
    return medium.isEmpty() ? QStringLiteral("unknown") : medium;
}

QString size(qint64 bytes, const QLocale& locale) {
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

QString usage(const FilesystemRow& row, const QLocale& locale) {
    if (row.sizeBytes <= 0) return QStringLiteral("size unknown");
    return size(row.usedBytes, locale) + " of " + size(row.sizeBytes, locale) + " used";
}

QString mountAndLabel(const FilesystemRow& row) {
    return row.label.isEmpty() ? row.mount : row.mount + " (" + row.label + ')';
}

QString when(const QDateTime& when, const QLocale& locale) {
    return when.isValid() ? locale.toString(when.toLocalTime(), QLocale::ShortFormat) : QStringLiteral("at an unknown time");
}

QString lastCheck(const FilesystemRow& row, const QLocale& locale) {
    if (!row.lastCheck) return QStringLiteral("never checked");
    const StepResultRow& check = *row.lastCheck;
    const QString verdict = check.text.isEmpty() ? outcomeWords(check.outcome, true) : check.text;
    return when(check.when, locale) + ": " + verdict;
}

QString optimiseFigures(const StepResultRow& result, const QLocale& locale) {
    QStringList parts;
    if (result.fragmentationBefore && result.fragmentationAfter)
        parts << QString("fragmentation %1% → %2%").arg(*result.fragmentationBefore).arg(*result.fragmentationAfter);
    if (result.bytesTrimmed) parts << size(*result.bytesTrimmed, locale) + " trimmed";
    if (result.chunksFreed) parts << plural(*result.chunksFreed, "chunk freed", "chunks freed");
    return parts.join(", ");
}

QString lastOptimise(const FilesystemRow& row, const QLocale& locale) {
    if (!row.lastOptimise) return QStringLiteral("never optimised");
    const StepResultRow& result = *row.lastOptimise;
    QString what = optimiseFigures(result, locale);
    if (what.isEmpty()) what = result.text.isEmpty() ? outcomeWords(result.outcome, false) : result.text;
    const bool plainDone = result.outcome == "done" || result.outcome.isEmpty();
    if (!plainDone && !what.startsWith(result.outcome)) what = result.outcome + ": " + what;
    if (!result.step.isEmpty()) what = result.step + ", " + what;
    return when(result.when, locale) + ": " + what;
}

QString nextRun(const FilesystemRow& row) {
    if (row.nextDoes.isEmpty()) return row.nextWhy;
    return row.nextWhy.isEmpty() ? row.nextDoes : row.nextDoes + " (" + row.nextWhy + ')';
}

}  // namespace Words
