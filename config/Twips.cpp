/*
 * Scales layout lengths by the primary screen's horizontal DPI, on both axes.
 */
#include "Twips.h"

#include <QGuiApplication>
#include <QScreen>

namespace Twips {

int toPixels(int twips) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    // At 96 DPI, 2652 twips give 176.8, rounded to 177.
    return qRound(twips * dpi / 1440.0);
}

QRect toPixels(int left, int top, int width, int height) {
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

}  // namespace Twips
