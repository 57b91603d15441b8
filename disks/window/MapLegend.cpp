/*
 * Builds the key to the space maps from a single table: entries() pairs each shade with its words,
 * and the constructor turns every entry into a Swatch and a plain label beside it. The same words,
 * gathered in the same pass, end the accessible description and the tooltip, so screen and speech
 * keep one order. A new shade needs only a new entry; a ninth would begin a third row.
 */
#include "window/MapLegend.h"

#include "window/ShownText.h"
#include "window/SpaceMapView.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>

namespace {

class Swatch : public QWidget {
public:
    Swatch(disks::CellKind kind, int fill, bool marked, QWidget* parent)
        : QWidget(parent), kind_(kind), fill_(fill), marked_(marked) {
        // Follows the font: a height of 18 gives 18 * 2 / 3 + 2 = 14 pixels a side.
        const int side = fontMetrics().height() * 2 / 3 + 2;
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        SpaceMapView::paintCell(painter, rect(), palette(), kind_, fill_, marked_);
    }

private:
    disks::CellKind kind_;
    int fill_;
    bool marked_;
};

}  // namespace

const QList<MapLegend::Entry>& MapLegend::entries() {
    // Built on the first call and kept from then on, so the returned reference stays valid for
    // callers.
    static const QList<Entry> kEntries = {
        {disks::CellKind::Free, 0, "free"},
        {disks::CellKind::Data, 0, "data, empty"},
        {disks::CellKind::Data, 50, "half full"},
        {disks::CellKind::Data, 100, "full"},
        {disks::CellKind::Metadata, 100, "metadata"},
        {disks::CellKind::System, 100, "system (btrfs)"},
        {disks::CellKind::Unknown, 0, "not read"},
        {disks::CellKind::Data, 100, "fragmented files (ext4, xfs)", true},
    };
    return kEntries;
}

MapLegend::MapLegend(QWidget* parent) : QWidget(parent) {
    // Two rows of four: every word whole beside the narrower pictures too.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(fontMetrics().averageCharWidth());
    layout->setVerticalSpacing(fontMetrics().height() / 4);
    QStringList words;
    constexpr int kPerRow = 4;
    for (int i = 0; i < int(entries().size()); ++i) {
        const Entry& entry = entries()[i];
        // Each entry takes two grid columns, swatch then words: i = 5 lands in row 1, columns 2
        // and 3.
        layout->addWidget(new Swatch(entry.kind, entry.fill, entry.marked, this), i / kPerRow, 2 * (i % kPerRow));
        auto* label = new QLabel(entry.text, this);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label, i / kPerRow, 2 * (i % kPerRow) + 1);
        words << entry.text;
    }
    // The empty column 8 takes the spare width, keeping the swatches next to their words.
    layout->setColumnStretch(2 * kPerRow, 1);
    setAccessibleName("Legend of the space pictures");
    setAccessibleDescription(
        "Each cell is a stretch of the device, left to right and top to bottom; the darker, the "
        "fuller; a crossed cell holds extents of fragmented files, as the last measurement found them. Shades: " +
        words.join(", "));
    setToolTip(ShownText::tooltip(accessibleDescription()));
}
