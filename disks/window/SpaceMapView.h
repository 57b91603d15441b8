#pragma once

// One space map drawn as a grid of cells along the device, left to right and
// top to bottom; its cells follow the font's size.

#include "plan/SpaceMapFormat.h"

#include <QWidget>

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int cellSide() const;
    int columnsFor(int width) const;

    std::optional<disks::SpaceMap> map_;
};
