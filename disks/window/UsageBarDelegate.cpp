/*
 * Paints a table cell as words with a usage bar beneath them, for indexes whose UsedShareRole
 * holds a value; others are painted by the base class. paint() and sizeHint() test the same role,
 * so the extra height is asked for only where a bar is drawn.
 */
#include "window/UsageBarDelegate.h"

#include "window/DisksTableModel.h"
#include "window/Palette.h"

#include <QApplication>
#include <QPainter>

void paintUsageBar(QPainter* painter, const QRect& box, double share, const QPalette& palette) {
    painter->save();
    painter->fillRect(box, palette.color(QPalette::Base));
    QRect used = box;
    used.setWidth(int(box.width() * std::clamp(share, 0.0, 1.0)));
    painter->fillRect(used, palette.color(QPalette::Highlight));
    painter->setPen(DisksColours::mix(palette.color(QPalette::Base), palette.color(QPalette::Text), 0.4));
    // A one-pixel outline reaches one pixel past its rectangle at the right and bottom, so it is
    // drawn one smaller to stay in the box.
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    painter->restore();
}

void UsageBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariant share = index.data(DisksTableModel::UsedShareRole);
    if (!share.isValid()) return ProblemRowDelegate::paint(painter, option, index);
    QStyleOptionViewItem textOption = option;
    initStyleOption(&textOption, index);
    const int barHeight = std::max(4, option.fontMetrics.height() / 3);
    const int gap = std::max(2, barHeight / 2);
    // The cell's background and selection over all of it; the words above,
    // the bar below them, both inside the cell's margins.
    QStyleOptionViewItem panel = textOption;
    panel.text.clear();
    panel.icon = QIcon();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &panel, painter, option.widget);
    QStyleOptionViewItem above = textOption;
    above.backgroundBrush = Qt::NoBrush;
    above.rect.setBottom(option.rect.bottom() - barHeight - gap);
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &above, painter, option.widget);
    // With a font height of 18 the bar is 6 high and the gap 3: the words end at bottom - 9, the
    // bar starts at bottom - 8, and 3 rows stay free below it. sizeHint() adds 13 for this.
    const QRect bar(option.rect.left() + gap, option.rect.bottom() - barHeight - gap + 1,
                    option.rect.width() - 2 * gap, barHeight);
    paintUsageBar(painter, bar, share.toDouble(), option.palette);
}

QSize UsageBarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.data(DisksTableModel::UsedShareRole).isValid())
        size.setHeight(size.height() + option.fontMetrics.height() / 2 + 4);
    return size;
}
