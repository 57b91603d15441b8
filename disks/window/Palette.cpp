#include "window/Palette.h"

#include <algorithm>
#include <cmath>

namespace DisksColours {

namespace {

bool isDark(const QPalette& palette) { return palette.color(QPalette::Base).lightnessF() < 0.5; }

QColor kindColour(const QPalette& palette, disks::CellKind kind) {
    switch (kind) {
    case disks::CellKind::Data: return palette.color(QPalette::Highlight);
    case disks::CellKind::Metadata: {
        // The theme's links are often the hue of its selection: the
        // selection's colour turned a third of the way round, as bright.
        const QColor highlight = palette.color(QPalette::Highlight);
        return QColor::fromHsv((std::max(0, highlight.hsvHue()) + 100) % 360, std::max(highlight.hsvSaturation(), 120),
                               highlight.value());
    }
    case disks::CellKind::System: return warning(palette);
    // A neutral grey halfway to the text: some themes' Mid is their base.
    case disks::CellKind::Unknown: return mix(palette.color(QPalette::Base), palette.color(QPalette::Text), 0.45);
    case disks::CellKind::Free: break;
    }
    return palette.color(QPalette::Base);
}

}  // namespace

QColor mix(const QColor& from, const QColor& to, double share) {
    share = std::clamp(share, 0.0, 1.0);
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * share),
                            float(from.greenF() + (to.greenF() - from.greenF()) * share),
                            float(from.blueF() + (to.blueF() - from.blueF()) * share));
}

QColor warning(const QPalette& palette) {
    return isDark(palette) ? QColor::fromHsv(38, 190, 245) : QColor::fromHsv(30, 255, 190);
}

QColor warningBackground(const QPalette& palette) { return mix(palette.color(QPalette::Base), warning(palette), 0.28); }

QColor cell(const QPalette& palette, disks::CellKind kind, int fillPercent) {
    const QColor base = palette.color(QPalette::Base);
    if (kind == disks::CellKind::Free) return base;
    if (kind == disks::CellKind::Unknown) return kindColour(palette, kind);
    // An empty chunk is tinted, and a used cell is darker still: neither reads
    // as the free space beside it.
    return mix(base, kindColour(palette, kind), fillPercent <= 0 ? 0.22 : 0.4 + 0.6 * fillPercent / 100.0);
}

QColor mark(const QPalette& palette, const QColor& under) {
    const QColor text = palette.color(QPalette::Text), base = palette.color(QPalette::Base);
    const double lightness = under.lightnessF();
    return std::abs(text.lightnessF() - lightness) >= std::abs(base.lightnessF() - lightness) ? text : base;
}

QColor problemSelection(const QPalette& palette, QPalette::ColorGroup group) {
    return mix(palette.color(group, QPalette::Highlight), warning(palette), 0.6);
}

QColor outline(const QPalette& palette, disks::CellKind kind) {
    if (kind == disks::CellKind::Free) return mix(palette.color(QPalette::Base), palette.color(QPalette::Text), 0.12);
    return kindColour(palette, kind);
}

}  // namespace DisksColours
