#pragma once

// What the shades of the space maps mean.

#include "state/SpaceMapFormat.h"

#include <QList>
#include <QWidget>

class MapLegend : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        disks::CellKind kind;
        int fill;
        const char* text;
        bool marked = false;
    };
    // The shades the legend shows, in its order.
    static const QList<Entry>& entries();

    explicit MapLegend(QWidget* parent = nullptr);
};
