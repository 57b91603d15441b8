#pragma once

// The rows of the window, read from `tidewick-disks status --json`, and the
// words they are shown in. No widgets and no OS calls: one table-driven test
// checks every word.

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

struct StepResultRow {
    QDateTime when;
    QString outcome;  // "done", "problem found", "failed", "stopped", "skipped"
    QString step;     // the optimiser's: "defragment", "trim", "consolidate free space"
    QString text;     // the engine's line in words
    std::optional<qint64> bytesTrimmed, fragmentationBefore, fragmentationAfter, filesMoved, chunksFreed,
        errorsFound;
};

struct FilesystemRow {
    QString mount, device, uuid, label, type, medium;
    qint64 sizeBytes = 0, usedBytes = 0;
    bool problem = false;
    std::optional<StepResultRow> lastCheck, lastOptimise;
    QString nextDoes, nextWhy;
    QString mapPath, mapBeforePath;  // empty when there is none
};

// Empty, with the reason in `error`, when the text is not the status array.
std::optional<QList<FilesystemRow>> parseStatus(const QByteArray& json, QString& error);

namespace Words {
QString medium(const QString& medium);                          // "SSD", "hard disk", "virtual"
QString size(qint64 bytes, const QLocale& locale);              // "1.2 GiB"
QString usage(const FilesystemRow& row, const QLocale& locale); // "12.0 GiB of 40.0 GiB used"
QString mountAndLabel(const FilesystemRow& row);                // "/home (Home)"
QString when(const QDateTime& when, const QLocale& locale);     // the locale's short date and time
QString lastCheck(const FilesystemRow& row, const QLocale& locale);
// What the last optimisation did: "fragmentation 73% → 2%", "1.2 GiB trimmed", "3 chunks freed".
QString optimiseFigures(const StepResultRow& result, const QLocale& locale);
QString lastOptimise(const FilesystemRow& row, const QLocale& locale);
QString nextRun(const FilesystemRow& row);
}  // namespace Words
