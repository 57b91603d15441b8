/*
 * Shows one filesystem's space in one of three states: a prompt when none is selected, the map or
 * pair of maps with the legend, or a usage bar with a sentence saying why there is no map. The
 * constructor builds the widgets for all three once, and showFilesystem() then only fills, shows
 * and hides them. It reads the map files through load() on each call, so calling it again with the
 * same row picks up a map written since.
 */
#include "window/MapPane.h"

#include "window/ElidedLabel.h"
#include "window/MapLegend.h"
#include "window/Palette.h"
#include "window/ShownText.h"
#include "window/UsageBarDelegate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The plain used/free bar of a filesystem without a picture.
class UsageBar : public QWidget {
public:
    explicit UsageBar(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(fontMetrics().height());
    }
    void setShare(double share) {
        share_ = share;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintUsageBar(&painter, rect(), share_, palette());
    }

private:
    double share_ = 0;
};

// The order of the tests decides the wording: a reason recorded in the map itself wins, even on
// FAT; then the type; then a path whose map gave neither picture nor reason. Only a row without a
// map path is told to wait for the next check.
QString noPictureReason(const FilesystemRow& row, const std::optional<disks::SpaceMap>& map) {
    if (map && !map->reason.empty()) return "No picture of its space: " + QString::fromStdString(map->reason) + '.';
    if (row.type == "vfat" || row.type == "exfat") return "No picture of its space: FAT filesystems give no space map.";
    if (!row.mapPath.isEmpty()) return "No picture of its space: its map cannot be read.";
    return "No picture of its space yet: the next check draws one.";
}

}  // namespace

MapPane::MapPane(std::function<QByteArray(const QString&)> readFile, QWidget* parent)
    : QWidget(parent), readFile_(std::move(readFile)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    title_ = new ElidedLabel(this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    layout->addWidget(title_);

    pictures_ = new QWidget(this);
    auto* row = new QHBoxLayout(pictures_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* nowColumn = new QWidget(pictures_);
    auto* nowLayout = new QVBoxLayout(nowColumn);
    nowLayout->setContentsMargins(0, 0, 0, 0);
    nowTitle_ = new ElidedLabel(nowColumn);
    now_ = new SpaceMapView(nowColumn);
    nowLayout->addWidget(nowTitle_);
    nowLayout->addWidget(now_, 1);
    beforeColumn_ = new QWidget(pictures_);
    auto* beforeLayout = new QVBoxLayout(beforeColumn_);
    beforeLayout->setContentsMargins(0, 0, 0, 0);
    beforeTitle_ = new ElidedLabel(beforeColumn_);
    before_ = new SpaceMapView(beforeColumn_);
    beforeLayout->addWidget(beforeTitle_);
    beforeLayout->addWidget(before_, 1);
    // Equal stretch gives the two pictures half the width each; while the second column is hidden,
    // the first takes it all.
    row->addWidget(nowColumn, 1);
    row->addWidget(beforeColumn_, 1);
    // The pictures take the pane's height: their cells grow to fill it.
    layout->addWidget(pictures_, 1);

    legend_ = new MapLegend(this);
    layout->addWidget(legend_);

    bar_ = new UsageBar(this);
    bar_->setAccessibleName("Used and free space");
    layout->addWidget(bar_);
    reason_ = new QLabel(this);
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    // Ignored across, so a long reason wraps at the pane's width instead of widening it.
    reason_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(reason_);
    // Without a picture, the bar and its reason stay at the top.
    noPictureStretch_ = new QWidget(this);
    noPictureStretch_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    layout->addWidget(noPictureStretch_, 1);
    // Has to come last: it sets or hides widgets created above, whose pointers have no value
    // before that.
    showFilesystem(nullptr);
}

// No path, an empty or unreadable file and text that does not parse all come back as no map; the
// parser's message is dropped, and noPictureReason() words the failure instead.
std::optional<disks::SpaceMap> MapPane::load(const QString& path) const {
    if (path.isEmpty()) return std::nullopt;
    const QByteArray text = readFile_(path);
    if (text.isEmpty()) return std::nullopt;
    std::string error;
    return disks::parseSpaceMap(text.toStdString(), error);
}

// Null means no selection. The row is used only during the call and not kept.
void MapPane::showFilesystem(const FilesystemRow* row) {
    if (!row) {
        title_->setText("Select a filesystem to see a picture of its space.");
        pictures_->hide();
        legend_->hide();
        bar_->hide();
        reason_->hide();
        return;
    }
    const QLocale locale;
    title_->setText("Space of " + StatusWords::mountAndLabel(*row));
    const std::optional<disks::SpaceMap> now = load(row->mapPath);
    const std::optional<disks::SpaceMap> before = load(row->mapBeforePath);
    // The present map alone decides: an earlier one is never shown without it. A map can parse and
    // still have no picture, carrying a reason instead.
    const bool picture = now && now->hasPicture();
    pictures_->setVisible(picture);
    legend_->setVisible(picture);
    bar_->setVisible(!picture);
    reason_->setVisible(!picture);
    noPictureStretch_->setVisible(!picture);
    if (!picture) {
        // Empties the hidden views too, so they do not hold on to the previous filesystem's maps.
        now_->setMap(std::nullopt, {});
        before_->setMap(std::nullopt, {});
        // The header knows the bar only as a QWidget, since its class is local here; the cast
        // holds because the constructor stores nothing else in it. 30 GiB used of 120 gives a
        // share of 0.25, and a size of zero gives 0 rather than a division by zero.
        static_cast<UsageBar*>(bar_)->setShare(row->sizeBytes > 0 ? double(row->usedBytes) / double(row->sizeBytes)
                                                                  : 0);
        bar_->setAccessibleDescription(StatusWords::usage(*row, locale));
        bar_->setToolTip(ShownText::tooltip(bar_->accessibleDescription()));
        reason_->setText(StatusWords::usage(*row, locale) + ". " + noPictureReason(*row, now));
        return;
    }
    // The caption's day comes from the map's own time, in seconds since the epoch, not from the
    // file's date; the scale is left out when the cell size is zero.
    const auto made = [&locale](const disks::SpaceMap& map) {
        QString words = StatusWords::day(QDateTime::fromSecsSinceEpoch(qint64(map.made)), locale);
        if (map.cellBytes > 0) words += ", " + StatusWords::scale(map.cellBytes, locale);
        return words;
    };
    const bool hasBefore = before && before->hasPicture();
    nowTitle_->setText("Now: " + made(*now));
    now_->setMap(now, "Space of " + row->mount + " now");
    beforeColumn_->setVisible(hasBefore);
    if (hasBefore) {
        beforeTitle_->setText("Before optimising: " + made(*before));
        before_->setMap(before, "Space of " + row->mount + " before its last optimisation");
    } else {
        // Drops the earlier map of the filesystem shown before this one.
        before_->setMap(std::nullopt, {});
    }
}
