#pragma once

#include <QRect>

// Window layouts are given in twips (1/1440 inch) from the top-left corner of
// the client area; on screen they become pixels at the screen's logical DPI.
namespace Twips {

int toPixels(int twips);
QRect toPixels(int left, int top, int width, int height);

}  // namespace Twips
