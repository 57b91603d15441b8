#pragma once

// Every column of the table but the size: the style paints a selected row in
// the selection's colour over the row's own background, which would hide a
// problem row's warning tint. There the selection itself takes the warning
// hue; the icon and the words stay as they are.

#include <QStyledItemDelegate>

class ProblemRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
