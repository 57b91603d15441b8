#pragma once

// The table of filesystems: one row each, in words; a problem row carries the
// warning icon, the warning background and says so in its words.

#include "window/StatusRows.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QLocale>

class DisksTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Filesystem, Medium, Size, LastCheck, LastOptimise, NextRun, ColumnCount };
    // The used share of the size column, 0..1, for its bar.
    static constexpr int UsedShareRole = Qt::UserRole + 1;
    // Whether the row needs attention, for the painting of its selection.
    static constexpr int ProblemRole = Qt::UserRole + 2;

    explicit DisksTableModel(QObject* parent = nullptr);

    void setRows(const QList<FilesystemRow>& rows);
    const QList<FilesystemRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString text(const FilesystemRow& row, int column) const;

    QList<FilesystemRow> rows_;
    QLocale locale_;
    QIcon warningIcon_;
};
