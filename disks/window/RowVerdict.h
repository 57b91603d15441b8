#pragma once

// The verdict of one row in a user's words, and the details pane's short
// sentences: what was found, what to do, what the next run will do. A pure
// function of the row's data: the kept results' own verdict when the engine
// gives one, else what the last check's outcome says.

#include "window/StatusRows.h"
#include "plan/StatusReport.h"

#include <QLocale>
#include <QStringList>

// The engine's kinds of verdict, which `status --json` names by verdictKindWord().
using VerdictKind = disks::VerdictKind;

struct RowVerdict {
    VerdictKind kind = VerdictKind::NeverChecked;
    QString headline;  // "OK", "Needs attention: 1 damaged file", "Not checked: ..."
    QStringList found, todo, next;
};

RowVerdict verdictOf(const FilesystemRow& row, const QLocale& locale);

// The disks' health: "" without any disk, else the worst disk's in words
// ("OK", "Problem on /dev/sda", "Not reported by the disk"); the figures are the details'.
QString healthWords(const FilesystemRow& row);
// One sentence per disk, with its figures.
QStringList healthSentences(const FilesystemRow& row, const QLocale& locale);
