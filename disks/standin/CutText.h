#pragma once

// A long text from outside (a mount point, a word of a tool's) cut in its
// middle to what fits, as the notice and the progress window show it. Header
// only: the progress window is a module of its own that links none of the
// stand-ins' code.

#include <QChar>
#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

namespace standin {

namespace cut_text {

// Where each piece a cut must not split begins, and the text's end: a letter
// with its accents, an emoji of two UTF-16 units, or an escape "\ooo" of the
// engine's, which a cut through would turn into another escape or none.
inline QList<qsizetype> pieceStarts(const QString& text) {
    QList<qsizetype> starts;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const auto octal = [&text](qsizetype i) { return text[i] >= u'0' && text[i] <= u'7'; };
    for (qsizetype at = 0; at >= 0 && at < text.size(); at = graphemes.toNextBoundary()) {
        starts << at;
        graphemes.setPosition(at);
        if (text[at] == u'\\' && at + 3 < text.size() && octal(at + 1) && octal(at + 2) && octal(at + 3))
            graphemes.setPosition(at + 3);
    }
    starts << text.size();
    return starts;
}

// A piece's length as a reader counts it: one for a character however many
// code units it takes, four for an escape.
inline qsizetype pieceLength(const QString& text, qsizetype from, qsizetype to) {
    return text[from] == u'\\' && to - from == 4 ? 4 : 1;
}

}  // namespace cut_text

// `text` whole when it has at most `longest` characters, else as much of its
// start and its end as fits `longest` with "…" between, cut only between
// whole characters and whole escapes.
inline QString cutInTheMiddle(const QString& text, int longest) {
    if (text.size() <= longest) return text;
    const QList<qsizetype> starts = cut_text::pieceStarts(text);
    const qsizetype pieces = starts.size() - 1;
    QList<qsizetype> lengths;
    qsizetype whole = 0;
    for (qsizetype i = 0; i < pieces; ++i)
        whole += lengths.emplace_back(cut_text::pieceLength(text, starts[i], starts[i + 1]));
    if (whole <= longest) return text;
    const qsizetype headRoom = (longest - 1) / 2;
    qsizetype tailRoom = longest - 1 - headRoom;
    qsizetype head = 0, used = 0;
    while (head < pieces && used + lengths[head] <= headRoom) used += lengths[head++];
    // Room the head could not use (an escape did not fit) goes to the tail.
    tailRoom += headRoom - used;
    qsizetype tail = pieces;
    used = 0;
    while (tail > head && used + lengths[tail - 1] <= tailRoom) used += lengths[--tail];
    return text.left(starts[head]) + QChar(0x2026) + text.mid(starts[tail]);
}

}  // namespace standin
