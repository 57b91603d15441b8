#include "window/DisksTableModel.h"

#include "window/Palette.h"

#include <QApplication>
#include <QStyle>

DisksTableModel::DisksTableModel(QObject* parent)
    : QAbstractTableModel(parent), warningIcon_(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning)) {}

void DisksTableModel::setRows(const QList<FilesystemRow>& rows) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

int DisksTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int DisksTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString DisksTableModel::text(const FilesystemRow& row, int column) const {
    switch (column) {
    case Filesystem: return Words::mountAndLabel(row);
    case Medium: return Words::medium(row.medium);
    case Size: return Words::usage(row, locale_);
    case LastCheck: return Words::lastCheck(row, locale_);
    case LastOptimise: return Words::lastOptimise(row, locale_);
    case NextRun: return Words::nextRun(row);
    default: return {};
    }
}

QVariant DisksTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const FilesystemRow& row = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole: return text(row, index.column());
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole: {
        const QString words = text(row, index.column());
        if (index.column() == Filesystem && row.problem) return words + ": needs attention";
        return words;
    }
    case Qt::DecorationRole:
        if (index.column() == Filesystem && row.problem) return warningIcon_;
        return {};
    case Qt::BackgroundRole:
        if (row.problem) return DisksColours::warningBackground(QApplication::palette());
        return {};
    case ProblemRole: return row.problem;
    case UsedShareRole:
        if (index.column() == Size && row.sizeBytes > 0)
            return std::clamp(double(row.usedBytes) / double(row.sizeBytes), 0.0, 1.0);
        return {};
    default: return {};
    }
}

QVariant DisksTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case Filesystem: return QStringLiteral("Filesystem");
    case Medium: return QStringLiteral("Medium");
    case Size: return QStringLiteral("Size");
    case LastCheck: return QStringLiteral("Last check");
    case LastOptimise: return QStringLiteral("Last optimisation");
    case NextRun: return QStringLiteral("Next normal run");
    default: return {};
    }
}
