#pragma once

// The picture pane of the selected filesystem: its space now and, beside it,
// before its last optimisation when there is one, each with its scale, and
// their legend; a plain used/free bar and a line saying why when there is no
// picture. Every text in it is plain.

#include "window/SpaceMapView.h"
#include "window/StatusRows.h"

#include <QWidget>

#include <functional>

class ElidedLabel;
class QLabel;

class MapPane : public QWidget {
    Q_OBJECT
public:
    // `readFile` gives a map file's text; empty when it cannot be read.
    MapPane(std::function<QByteArray(const QString&)> readFile, QWidget* parent = nullptr);

    void showFilesystem(const FilesystemRow* row);

    SpaceMapView* nowView() const { return now_; }
    SpaceMapView* beforeView() const { return before_; }
    QLabel* reasonLabel() const { return reason_; }
    ElidedLabel* titleLabel() const { return title_; }
    QWidget* legend() const { return legend_; }
    ElidedLabel* nowTitle() const { return nowTitle_; }
    ElidedLabel* beforeTitle() const { return beforeTitle_; }

private:
    std::optional<disks::SpaceMap> load(const QString& path) const;

    std::function<QByteArray(const QString&)> readFile_;
    ElidedLabel* title_;
    ElidedLabel* nowTitle_;
    ElidedLabel* beforeTitle_;
    SpaceMapView* now_;
    SpaceMapView* before_;
    QWidget* beforeColumn_;
    QWidget* pictures_;
    QWidget* legend_;
    QWidget* bar_;
    QLabel* reason_;
    QWidget* noPictureStretch_;
};
