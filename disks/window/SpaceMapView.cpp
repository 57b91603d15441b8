/*
 * Draws a space map as a grid of cells and puts the same map into words. setMap() stores the map
 * and derives the minimum height, the accessible description and the tooltip from it; painting
 * reads the stored map again each time. The least cell side comes from the font and the number of
 * cells, and shownSide() enlarges it to fill the widget. The heights asked of the layout use the
 * least side only, so the growth of the drawn cells does not feed back into the size requested.
 */
#include "window/SpaceMapView.h"

#include "window/Palette.h"
#include "window/ShownText.h"
#include "model/Words.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cstdint>

SpaceMapView::SpaceMapView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::TabFocus);
}

// The map is stored first because leastHeight() reads it, and the description is set before the
// tooltip, which repeats it.
void SpaceMapView::setMap(const std::optional<disks::SpaceMap>& map, const QString& accessibleName) {
    map_ = map;
    setMinimumHeight(leastHeight());
    setAccessibleName(accessibleName);
    setAccessibleDescription(map_ ? describe(*map_) : QString());
    setToolTip(ShownText::tooltip(accessibleDescription()));
    updateGeometry();
    update();
}

QString SpaceMapView::describe(const disks::SpaceMap& map) {
    if (!map.hasPicture()) return QString::fromStdString(map.reason);
    double used = 0;
    int halfEmpty = 0, unknown = 0;
    for (size_t i = 0; i < map.cells(); ++i) {
        // Fills are percentages, and the figure shown is their mean over all cells: 100, 50 and 0
        // give 150 / 3 = 50% used. Cells of unknown kind count in it too.
        used += map.fill[i];
        const auto kind = static_cast<disks::CellKind>(map.kinds[i]);
        if (kind == disks::CellKind::Data && map.fill[i] < 50) ++halfEmpty;
        if (kind == disks::CellKind::Unknown) ++unknown;
    }
    QString text = QString("%1 cells: %2% used").arg(map.cells()).arg(qRound(used / double(map.cells())));
    if (map.source == "btrfs chunks")
        text += "; " + QString::fromStdString(disks::plural(std::uint64_t(halfEmpty), "data cell", "data cells")) +
                " less than half full";
    if (unknown) text += QString("; %1 not read").arg(unknown);
    if (map.hasMarks()) {
        // Counts the cells that hold such extents, not the extents: a cell with 7 of them adds
        // one.
        const auto marked = std::count_if(map.fragmented.begin(), map.fragmented.end(), [](auto n) { return n > 0; });
        text += "; " + QString::fromStdString(disks::plural(std::uint64_t(marked), "cell holds", "cells hold")) +
                " extents of fragmented files";
    } else if (map.source == "getfsmap") {
        text += "; fragmented files not measured for this picture";
    }
    return text;
}

// Few cells (a small btrfs has a few dozen chunks) are drawn larger, so that
// the picture still reads at a glance.
int SpaceMapView::cellSide() const {
    // A font height of 18 gives 12 pixels, or 24 for a map of at most 128 cells; a tiny font still
    // gets 4.
    const int base = std::max(4, fontMetrics().height() * 2 / 3);
    const size_t cells = map_ ? map_->cells() : 0;
    return cells <= 128 ? base * 2 : base;
}

// At least one column, even in a view narrower than a cell, since callers divide by the result.
int SpaceMapView::columnsFor(int width, int side) const { return std::max(1, width / side); }

int SpaceMapView::heightForWidth(int width) const {
    const int cells = map_ ? int(map_->cells()) : 0;
    if (cells == 0) return 0;
    const int columns = columnsFor(width, cellSide());
    // Rounded up, so a part-filled last row counts: 1010 cells of side 12 in a width of 480 make
    // 40 columns and 26 rows, 312 pixels.
    return ((cells + columns - 1) / columns) * cellSide();
}

// The cells grow, up to four times the font's least side, to fill the room
// the pane gives the picture: no empty band is left below it.
int SpaceMapView::shownSide() const {
    const int least = cellSide();
    const int cells = map_ ? int(map_->cells()) : 0;
    if (cells == 0) return least;
    // Tried from the largest down, so the first side that fits is the best. For few cells the
    // factor is 2 because cellSide() has already doubled theirs. The least side is not tested: it
    // is returned when nothing larger fits, even if the rows then exceed the height.
    for (int side = least * (cells <= 128 ? 2 : 4); side > least; --side) {
        const int columns = columnsFor(width(), side);
        if (((cells + columns - 1) / columns) * side <= height()) return side;
    }
    return least;
}

QSize SpaceMapView::sizeHint() const {
    const int width = cellSide() * 40;
    return {width, std::max(heightForWidth(width), cellSide() * 4)};
}

QSize SpaceMapView::minimumSizeHint() const { return {cellSide() * 16, cellSide() * 4}; }

// Layouts of a splitter do not ask for the height for a width: the view asks
// for it itself, once its width is known.
void SpaceMapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int wanted = leastHeight();
    // A wider view needs fewer rows, so the minimum can fall as well as rise. It is set only when
    // it differs, as setting it makes the layout work again.
    if (minimumHeight() != wanted) setMinimumHeight(wanted);
}

void SpaceMapView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

// Before the view has its width, as wide as it asks to be.
int SpaceMapView::leastHeight() const {
    return std::max(heightForWidth(std::max(width(), minimumSizeHint().width())), minimumSizeHint().height());
}

QRect SpaceMapView::cellRect(int index) const {
    const int drawn = shownSide();
    const int columns = columnsFor(width(), drawn);
    // What the squares leave of the height goes to the rows, up to a cell each.
    const int cells = map_ ? int(map_->cells()) : 1;
    const int rows = std::max(1, (cells + columns - 1) / columns);
    // With 10 rows of side 20 in a height of 300, each row becomes 30 pixels tall; the limits here
    // are 20 and 40.
    const int tall = std::clamp(height() / rows, drawn, drawn * 2);
    // One pixel less each way leaves a gap between neighbouring cells.
    return {(index % columns) * drawn, (index / columns) * tall, drawn - 1, tall - 1};
}

void SpaceMapView::paintCell(QPainter& painter, const QRect& box, const QPalette& colours, disks::CellKind kind,
                             int fill, bool marked) {
    const QColor shade = DisksColours::cell(colours, kind, fill);
    painter.fillRect(box, shade);
    painter.setPen(DisksColours::outline(colours, kind));
    // QPainter draws a one-pixel outline one pixel beyond the rectangle's width and height, so it
    // is shrunk to stay inside the box.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    if (!marked) return;
    painter.save();
    const int inset = std::max(1, box.width() / 5);
    painter.setPen(QPen(DisksColours::mark(colours, shade), std::max(1, box.width() / 6), Qt::SolidLine, Qt::FlatCap));
    const QRect cross = box.adjusted(inset, inset, -inset, -inset);
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());
    painter.restore();
}

void SpaceMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::Base));
    if (!map_ || !map_->hasPicture()) return;
    const int cells = int(map_->cells());
    for (int i = 0; i < cells; ++i) {
        const auto kind = static_cast<disks::CellKind>(map_->kinds[size_t(i)]);
        // hasMarks() is asked before the fragmented counts are indexed.
        const bool marked = map_->hasMarks() && map_->fragmented[size_t(i)] > 0;
        paintCell(painter, cellRect(i), colours, kind, map_->fill[size_t(i)], marked);
    }
    if (hasFocus()) {
        painter.setPen(QPen(colours.color(QPalette::Highlight), 2));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}
