#include "window/ShownText.h"

#include "wire/LineProtocol.h"

namespace ShownText {

QString escaped(const QString& outside) { return QString::fromStdString(disks::oneLine(outside.toStdString())); }

// Qt shows a tooltip as rich text whenever it looks like markup: a tooltip is
// therefore always given as markup, its text escaped, its line breaks kept.
QString tooltip(const QString& plain) {
    if (plain.isEmpty()) return {};
    return "<p style='white-space:pre-wrap'>" + plain.toHtmlEscaped() + "</p>";
}

}  // namespace ShownText
