/*
 * Runs the handler when the left button is released inside the picture.
 */
#include "ClickableImage.h"

#include <QMouseEvent>

void ClickableImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_();
}
