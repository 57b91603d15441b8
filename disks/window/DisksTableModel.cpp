/*
 * Turns the filesystem rows into table cells. setRows stores the rows and works out one verdict
 * for each, at the same position in a second list; text() words a cell from the two, and data()
 * adds icon, background and the roles that the painting asks for. The row lookups outside data()
 * do not check their index, so callers must stay below rowCount().
 */
#include "window/DisksTableModel.h"

#include "window/Palette.h"
#include "window/ShownText.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>

// The icon comes from the application's style, so the QApplication must exist before the model
// does.
DisksTableModel::DisksTableModel(QObject* parent)
    : QAbstractTableModel(parent), warningIcon_(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning)) {}

void DisksTableModel::setRows(const QList<FilesystemRow>& rows) {
    // Both lists change inside the reset, so no view reads a row whose verdict is not there yet. A
    // reset also drops the views' selection and current index, which the caller has to restore.
    beginResetModel();
    rows_ = rows;
    verdicts_.clear();
    for (const FilesystemRow& row : rows_) verdicts_ << verdictOf(row, locale_);
    endResetModel();
}

bool DisksTableModel::needsAttention(int row) const { return verdicts_[row].kind == VerdictKind::Attention; }

bool DisksTableModel::anyDisks() const {
    // A row without a disk list and one with an empty list count alike: neither has health to
    // show.
    return std::any_of(rows_.begin(), rows_.end(),
                       [](const FilesystemRow& row) { return row.disks && !row.disks->isEmpty(); });
}

// A cell has no children, so a valid parent gives 0; that keeps the table flat.
int DisksTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int DisksTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString DisksTableModel::text(int index, int column) const {
    const FilesystemRow& row = rows_[index];
    switch (column) {
    case Verdict: return verdicts_[index].headline;
    case Filesystem: return StatusWords::mountAndLabel(row);
    case Health: return healthWords(row);
    case Medium: return StatusWords::medium(row.medium);
    case Size: return StatusWords::usage(row, locale_);
    case LastCheck: return StatusWords::lastCheck(row, locale_);
    case LastOptimise: return StatusWords::lastOptimise(row, locale_);
    case NextRun: return StatusWords::nextRun(row);
    default: return {};
    }
}

QVariant DisksTableModel::data(const QModelIndex& index, int role) const {
    // A view may still ask with an index from before a reset to fewer rows; it gets an empty value
    // instead of a read past the end.
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const int row = index.row();
    const bool attention = needsAttention(row);
    switch (role) {
    case Qt::DisplayRole: return text(row, index.column());
    case Qt::ToolTipRole: return ShownText::tooltip(text(row, index.column()));
    case Qt::AccessibleTextRole: {
        const QString words = text(row, index.column());
        if (index.column() == Verdict && attention && verdicts_[row].kind != VerdictKind::Attention)
            return words + ": a disk needs attention";
        return words;
    }
    case Qt::DecorationRole:
        // The icon covers more than the background below: an unchecked filesystem gets the icon
        // alone.
        if (index.column() == Verdict && (attention || verdicts_[row].kind == VerdictKind::NotChecked))
            return warningIcon_;
        return {};
    case Qt::BackgroundRole:
        // The palette is read at each request, so a changed colour scheme shows at the next
        // repaint.
        if (attention) return DisksColours::warningBackground(QApplication::palette());
        return {};
    case ProblemRole: return attention;
    case UsedShareRole:
        // A size of zero gives no value rather than a division by zero, which keeps an unknown
        // share apart from an empty filesystem's 0.0. 30 used of 120 gives 0.25; 130 of 120 is
        // held to 1.0.
        if (index.column() == Size && rows_[row].sizeBytes > 0)
            return std::clamp(double(rows_[row].usedBytes) / double(rows_[row].sizeBytes), 0.0, 1.0);
        return {};
    default: return {};
    }
}

QVariant DisksTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Rows have no header text, and other roles are left to the view's defaults.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case Verdict: return QStringLiteral("Verdict");
    case Filesystem: return QStringLiteral("Filesystem");
    case Health: return QStringLiteral("Disk health");
    case Medium: return QStringLiteral("Medium");
    case Size: return QStringLiteral("Size");
    case LastCheck: return QStringLiteral("Last check");
    case LastOptimise: return QStringLiteral("Last optimisation");
    case NextRun: return QStringLiteral("Next normal run");
    default: return {};
    }
}
