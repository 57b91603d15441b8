#pragma once

// Every column of the table but the size: the style paints a selected row in
// the selection's colour over the row's own background, which would hide a
// problem row's warning tint. There the selection itself takes the warning
// hue; the icon and the words stay as they are. The verdict wraps, up to
// three lines; the whole of it is in the details pane.

#include <QStyledItemDelegate>

class ProblemRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kVerdictLines = 3;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
