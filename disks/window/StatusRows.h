#pragma once

// The rows of the window, read from `tidewick-disks status --json`, and the
// words they are shown in. No widgets and no OS calls: one table-driven test
// checks every word.

#include "model/Model.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

struct StepResultRow {
    QDateTime when;
    QString outcome;             // "done", "problem found", "failed", "stopped", "skipped"
    QString step;                // the optimiser's: "defragment", "trim", "consolidate free space"
    QString text;                // the engine's line in words
    disks::StepFigures figures;  // as the engine keeps them, by the names of disks::figureFields()
};

// One whole disk under a filesystem, as its last check read the disk's own health.
struct DiskHealthRow {
    QString device, model, serial;
    QString health;    // "ok", "problem", "not-reported", "not-read"
    QString summary;   // "3120 reallocated sectors, 24 pending"
    QString selfTest;  // the drive's own last self-test: "passed", "failed", "in progress"
    QDateTime since, checked;
};

// Why the next normal run does or skips one step, as the engine gives it.
struct NextRunReason {
    QString step;  // "trim"; for a filesystem one of the plans leaves out, the plan: "optimiser"
    bool runs = false;
    QString why;  // "last trimmed 8 days ago"
};

struct FilesystemRow {
    QString mount, device, uuid, label, type, medium;
    qint64 sizeBytes = 0, usedBytes = 0;
    bool problem = false;
    std::optional<StepResultRow> lastCheck, lastOptimise;
    QString nextDoes;
    QList<NextRunReason> nextWhy;
    QString mapPath, mapBeforePath;  // empty when there is none
    // The kept results' own verdict, when the engine gives one: its kind
    // ("ok", "attention", "not-checked", "waiting", "never-checked"), why,
    // what to do, since when, and how many files hold damage.
    QString verdictKind, verdictReason, verdictAdvice;
    QString verdictCommand;  // the command that repairs or checks it: "xfs_repair -n /dev/sdb1"
    QDateTime verdictSince;
    std::optional<qint64> damagedFiles, damagedBlocks;
    QStringList damagedFileNames;  // only where the engine may name them (root)
    QString neverDefragmented;     // why the optimiser leaves its files as they are

    // The disks under it; none when the engine gives no health at all.
    std::optional<QList<DiskHealthRow>> disks;
};

// Empty, with the reason in `error`, when the text is not the status array.
// Every text from outside comes out escaped (ShownText::escaped); a field the
// engine does not give is left empty, never an error.
std::optional<QList<FilesystemRow>> parseStatus(const QByteArray& json, QString& error);

namespace StatusWords {
QString medium(const QString& medium);                           // "SSD", "hard disk", "virtual"
QString size(qint64 bytes, const QLocale& locale);               // "1.2 GiB"
QString scale(quint64 cellBytes, const QLocale& locale);         // "each cell 8 MiB", "each cell 1.5 MiB"
QString usage(const FilesystemRow& row, const QLocale& locale);  // "12.0 GiB of 40.0 GiB used"
QString mountAndLabel(const FilesystemRow& row);                 // "/home (Home)"
QString when(const QDateTime& when, const QLocale& locale);      // the locale's short date and time
QString day(const QDateTime& when, const QLocale& locale);       // the locale's short date
// "18/12/2026: problem found": the outcome in short; the engine's words are the details'.
QString lastCheck(const FilesystemRow& row, const QLocale& locale);
// The engine's own words of the last check, whole.
QString lastCheckWhole(const FilesystemRow& row, const QLocale& locale);
// What the last optimisation did: "fragmentation 73% → 2%", "1.2 GiB trimmed", "3 chunks freed".
QString optimiseFigures(const StepResultRow& result, const QLocale& locale);
// The table's: "17/12/2026: fragmentation 73% → 2%"; the step is named where no figure says it.
QString lastOptimise(const FilesystemRow& row, const QLocale& locale);
// The details': its time, its step and its words, whole.
QString lastOptimiseWhole(const FilesystemRow& row, const QLocale& locale);
// The table's: what the next run does; why is in the details.
QString nextRun(const FilesystemRow& row);
// One reason: "trim: last trimmed 8 days ago", "defragment skipped: on battery".
QString nextReason(const NextRunReason& reason);
// "trim (trim: last trimmed 8 days ago; defragment skipped: on battery)".
QString nextRunWhole(const FilesystemRow& row);
}  // namespace StatusWords
