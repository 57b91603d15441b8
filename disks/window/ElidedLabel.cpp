/*
 * Draws one line of text shortened in the middle to the widget's present width, while the tooltip
 * and the accessible name are made from the whole; painting goes through shownText(), so that is
 * exactly what is on screen.
 */
#include "window/ElidedLabel.h"

#include "window/ShownText.h"

#include <QPainter>

#include <cmath>

// Ignored across, so the text's length never pushes a layout wider; Fixed down, at the one line of
// sizeHint().
ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); }

void ElidedLabel::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    setToolTip(ShownText::tooltip(text));
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text_, Qt::ElideMiddle, width()); }

QSize ElidedLabel::sizeHint() const {
    // Rounded up, with a pixel to spare: at its text's exact width the text would be cut.
    const int whole = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1;
    return {std::min(whole, fontMetrics().averageCharWidth() * 80),
            fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().averageCharWidth() * 8, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}
