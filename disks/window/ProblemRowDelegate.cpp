#include "window/ProblemRowDelegate.h"

#include "window/DisksTableModel.h"
#include "window/Palette.h"

void ProblemRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->state & QStyle::State_Selected) || !index.data(DisksTableModel::ProblemRole).toBool()) return;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor selection = DisksColours::problemSelection(option->palette, group);
        option->palette.setColor(group, QPalette::Highlight, selection);
        option->palette.setColor(group, QPalette::HighlightedText, DisksColours::mark(option->palette, selection));
    }
}
