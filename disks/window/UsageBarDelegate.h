#pragma once

// The size column: its words over a used/free bar in the theme's colours.

#include "window/ProblemRowDelegate.h"

class UsageBarDelegate : public ProblemRowDelegate {
    Q_OBJECT
public:
    using ProblemRowDelegate::ProblemRowDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Draws a used/free bar with `share` used into `box`.
void paintUsageBar(QPainter* painter, const QRect& box, double share, const QPalette& palette);
