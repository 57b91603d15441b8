#pragma once

#include <QCheckBox>

// A check box whose caption wraps onto further lines inside its fixed box,
// vertically centred beside the indicator, where a stock check box would clip
// it. The whole box takes clicks.
class WrappingCheckBox : public QCheckBox {
public:
    WrappingCheckBox(const QString& caption, QWidget* parent);

    // The part of the box that holds the caption.
    QRect captionRect() const;
    // True when the wrapped caption lies whole inside captionRect().
    bool captionFits() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    static constexpr int CaptionFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
    QSize indicatorSize() const;
};
