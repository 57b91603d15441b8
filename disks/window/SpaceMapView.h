#pragma once

// One space map drawn as a grid of cells along the device, left to right and
// top to bottom; its cells follow the font's size.

#include "state/SpaceMapFormat.h"

#include <QWidget>

class QPainter;

#include <optional>

class SpaceMapView : public QWidget {
    Q_OBJECT
public:
    explicit SpaceMapView(QWidget* parent = nullptr);

    void setMap(const std::optional<disks::SpaceMap>& map, const QString& accessibleName);
    const std::optional<disks::SpaceMap>& map() const { return map_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // In words, for the screen reader: "1024 cells: 37% used; 12 data cells less than half full".
    static QString describe(const disks::SpaceMap& map);
    // One cell as the pictures and their legend draw it: shaded by its fill,
    // outlined by its kind, and crossed when it holds extents of fragmented
    // files, so that the mark reads without its colour.
    static void paintCell(QPainter& painter, const QRect& box, const QPalette& colours, disks::CellKind kind, int fill,
                          bool marked);
    // Where the cell `index` is drawn at the view's width.
    QRect cellRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int cellSide() const;  // the least side, the font's
    int shownSide() const;
    int leastHeight() const;
    int columnsFor(int width, int side) const;

    std::optional<disks::SpaceMap> map_;
};
