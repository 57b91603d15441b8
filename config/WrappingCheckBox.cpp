/*
 * Paints a check box by hand: the style's indicator at the left edge, then the caption wrapped in
 * the width that remains. Painting, focus frame and fit test share captionRect() and CaptionFlags,
 * so a change to either reaches them together.
 */
#include "WrappingCheckBox.h"

#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

WrappingCheckBox::WrappingCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {}

QSize WrappingCheckBox::indicatorSize() const {
    QStyleOptionButton option;
    option.initFrom(this);
    return {style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this),
            style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this)};
}

QRect WrappingCheckBox::captionRect() const {
    QStyleOptionButton option;
    option.initFrom(this);
    // A 16 pixel indicator with a spacing of 6 in a box 177 wide leaves the caption x 22 and width
    // 155.
    const int left = indicatorSize().width() + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    return QRect(left, 0, width() - left, height());
}

bool WrappingCheckBox::captionFits() const {
    // The result can be larger than the rectangle passed in, which is how text that does not fit
    // shows.
    const QRect needed = fontMetrics().boundingRect(captionRect(), CaptionFlags, text());
    return captionRect().contains(needed);
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);

    const QSize indicator = indicatorSize();
    option.rect = QRect(QPoint(0, (height() - indicator.height()) / 2), indicator);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);

    const QRect caption = captionRect();
    painter.drawItemText(caption, CaptionFlags, palette(), isEnabled(), text(), QPalette::WindowText);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = fontMetrics().boundingRect(caption, CaptionFlags, text()).adjusted(-1, 0, 1, 0) & rect();
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

bool WrappingCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }
