#pragma once

#include <QLabel>

#include <functional>
#include <utility>

// A picture shown at its own size that reacts to a click.
class ClickableImage : public QLabel {
public:
    ClickableImage(QWidget* parent, std::function<void()> onClick) : QLabel(parent), onClick_(std::move(onClick)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onClick_;
};
