/*
 * Adjusts how the base delegate shapes a table cell: wrapping is set by column, and a selected
 * problem row gets its own highlight colours in the option's palette. The size hint then caps the
 * height a wrapped verdict may ask for.
 */
#include "window/ProblemRowDelegate.h"

#include "window/DisksTableModel.h"
#include "window/Palette.h"

#include <algorithm>

void ProblemRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The verdict wraps, to be read whole in a narrow column; other cells are cut in the middle.
    if (index.column() == DisksTableModel::Verdict)
        option->features |= QStyleOptionViewItem::WrapText;
    else
        option->features &= ~QStyleOptionViewItem::WrapText;
    if (!(option->state & QStyle::State_Selected) || !index.data(DisksTableModel::ProblemRole).toBool()) return;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor selection = DisksColours::problemSelection(option->palette, group);
        option->palette.setColor(group, QPalette::Highlight, selection);
        // The text colour is worked out from the new selection colour, so it has to follow it.
        option->palette.setColor(group, QPalette::HighlightedText, DisksColours::mark(option->palette, selection));
    }
}

QSize ProblemRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.column() == DisksTableModel::Verdict) {
        // With a line spacing and a font height of 16, the cap is 16 * 3 + 8 = 56 pixels; a
        // shorter verdict keeps its own height.
        const int most = option.fontMetrics.lineSpacing() * kVerdictLines + option.fontMetrics.height() / 2;
        size.setHeight(std::min(size.height(), most));
    }
    return size;
}
