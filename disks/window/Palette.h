#pragma once

// The window's colours, all taken from the theme's palette, so that light and
// dark themes both read well.

#include <QColor>
#include <QPalette>

#include "state/SpaceMapFormat.h"

namespace DisksColours {
// Qt's palette has no warning role: the warning hue, as light or as dark as
// the theme's text needs it.
QColor warning(const QPalette& palette);
// A problem row's background: the theme's base tinted with the warning hue.
QColor warningBackground(const QPalette& palette);
// The colour of a cell of `kind`, shaded by how full it is.
QColor cell(const QPalette& palette, disks::CellKind kind, int fillPercent);
// The outline of an allocated cell, so that an empty chunk is told from unallocated space.
QColor outline(const QPalette& palette, disks::CellKind kind);
// The mark of fragmented files' extents drawn over a cell of colour `under`:
// the theme's text or base colour, whichever stands out more from it.
QColor mark(const QPalette& palette, const QColor& under);
// A selected problem row: the selection's own colour of `group`, turned
// towards the warning hue, so that the selection does not hide the problem.
QColor problemSelection(const QPalette& palette, QPalette::ColorGroup group);
QColor mix(const QColor& from, const QColor& to, double share);
}  // namespace DisksColours
