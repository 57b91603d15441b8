#pragma once

// Text from outside (mount points, labels, the engine's words) as the window
// shows it: control bytes and bidi controls escaped as the engine escapes
// them, and, where Qt would read a string as markup (tooltips), escaped for it.

#include <QString>

namespace ShownText {
// Bytes below 0x20, 0x7f, U+0080 to U+009F and the bidi controls as \ooo.
QString escaped(const QString& outside);
// A tooltip that Qt renders as the very text given, whatever it holds.
QString tooltip(const QString& plain);
}  // namespace ShownText
