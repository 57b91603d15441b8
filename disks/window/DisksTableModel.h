#pragma once

// The table of filesystems: one row each, in words, its verdict first; a row
// that needs attention carries the warning icon, the warning background and
// says so in its words; one that could not be checked carries the icon.

#include "window/RowVerdict.h"
#include "window/StatusRows.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QLocale>

class DisksTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Verdict, Filesystem, Health, Medium, Size, LastCheck, LastOptimise, NextRun, ColumnCount };
    // The used share of the size column, 0..1, for its bar.
    static constexpr int UsedShareRole = Qt::UserRole + 1;
    // Whether the row needs attention, for the painting of its selection.
    static constexpr int ProblemRole = Qt::UserRole + 2;

    explicit DisksTableModel(QObject* parent = nullptr);

    void setRows(const QList<FilesystemRow>& rows);
    const QList<FilesystemRow>& rows() const { return rows_; }
    const RowVerdict& verdict(int row) const { return verdicts_[row]; }
    // Whether the row needs attention: its verdict, or a disk under it.
    bool needsAttention(int row) const;
    // Whether any row has disks whose health was read: else no health column.
    bool anyDisks() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The cell's words, whole (the table may cut them).
    QString text(int row, int column) const;

private:
    QList<FilesystemRow> rows_;
    QList<RowVerdict> verdicts_;
    QLocale locale_;
    QIcon warningIcon_;
};
