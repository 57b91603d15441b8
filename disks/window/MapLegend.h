#pragma once

// What the shades of the space maps mean.

#include <QWidget>

class MapLegend : public QWidget {
    Q_OBJECT
public:
    explicit MapLegend(QWidget* parent = nullptr);
};
