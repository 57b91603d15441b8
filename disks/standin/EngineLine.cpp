/*
 * Turns the engine's raw output into typed lines and passes each on. LineSplitter cuts incoming
 * bytes at newlines and keeps an unfinished tail for the next call. LineRouter::feed parses one
 * such line and sends it to stdout, to the view, or into its own exit code and findings. A line
 * that begins with "@" is an event and is never printed, even when it is malformed or unknown.
 */
#include "standin/EngineLine.h"

#include "standin/ProgressView.h"

#include <QList>

#include <cstdio>

namespace standin {

EngineLine parseEngineLine(const QByteArray& raw) {
    QByteArray line = raw;
    // With a carriage return left on, "@busy\r" would match no event word and would be ignored.
    if (line.endsWith('\r')) line.chop(1);
    EngineLine parsed;
    if (!line.startsWith('@')) {
        // The four blanks stay in the text, so a detail line is printed with its indent.
        parsed.kind = line.startsWith("    ") ? EngineLine::Kind::Detail : EngineLine::Kind::Report;
        parsed.text = QString::fromUtf8(line);
        return parsed;
    }
    const int blank = line.indexOf(' ');
    const QByteArray word = line.left(blank < 0 ? line.size() : blank);
    const QByteArray rest = blank < 0 ? QByteArray() : line.mid(blank + 1);
    bool ok = false;
    if (word == "@step") {
        const QList<QByteArray> parts = rest.split(' ');
        // Kind is still Ignored here and is set only once the fields have parsed, so each early
        // return drops the line.
        if (parts.size() < 3) return parsed;
        bool indexOk = false, countOk = false;
        parsed.index = parts[0].toInt(&indexOk);
        parsed.count = parts[1].toInt(&countOk);
        if (!indexOk || !countOk) return parsed;
        // Step names hold blanks ("error record") but never a slash; every
        // target (a mount point or a device path) begins with one.
        const QByteArray tail = rest.mid(parts[0].size() + parts[1].size() + 2);
        // The first " /" ends the name: "@step 2 7 error record /mnt/a /b" gives index 2, count 7,
        // step "error record" and target "/mnt/a /b". Without a slash the whole tail is the name
        // and the target is empty.
        const int slash = tail.indexOf(" /");
        parsed.text = QString::fromUtf8(slash < 0 ? tail : tail.left(slash));
        parsed.target = slash < 0 ? QString() : QString::fromUtf8(tail.mid(slash + 1));
        parsed.kind = EngineLine::Kind::Step;
    } else if (word == "@percent") {
        parsed.percent = rest.toDouble(&ok);
        if (ok) parsed.kind = EngineLine::Kind::Percent;
        parsed.percent = qBound(0.0, parsed.percent, 100.0);
    } else if (word == "@files") {
        const QList<QByteArray> parts = rest.split(' ');
        bool doneOk = false, totalOk = false;
        if (parts.size() == 2) {
            parsed.index = parts[0].toInt(&doneOk);
            parsed.count = parts[1].toInt(&totalOk);
        }
        // "3 10" passes; "11 10", a negative number or a third field leaves the line ignored.
        if (doneOk && totalOk && parsed.index >= 0 && parsed.count >= parsed.index)
            parsed.kind = EngineLine::Kind::Files;
    } else if (word == "@busy" && rest.isEmpty()) {
        parsed.kind = EngineLine::Kind::Busy;
    } else if (word == "@finding") {
        // The parser takes the whole line, its "@finding" word included.
        parsed.finding = disks::parseFinding(line.toStdString());
        if (parsed.finding) parsed.kind = EngineLine::Kind::Finding;
    } else if (word == "@exit") {
        parsed.exitCode = rest.toInt(&ok);
        if (ok) parsed.kind = EngineLine::Kind::Exit;
    }
    return parsed;
}

void LineRouter::feed(const QByteArray& line) {
    const EngineLine parsed = parseEngineLine(line);
    switch (parsed.kind) {
    case EngineLine::Kind::Detail:
        if (!details_) return;
        [[fallthrough]];
    case EngineLine::Kind::Report: {
        const QByteArray bytes = parsed.text.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        // Stdout into a pipe or file is buffered in blocks; the flush lets a reader see each line
        // as it comes.
        std::fflush(stdout);
        if (view_) view_->reportLine(parsed.text);
        return;
    }
    case EngineLine::Kind::Step:
        if (view_) view_->stepBegins(parsed.index, parsed.count, parsed.text, parsed.target);
        return;
    case EngineLine::Kind::Percent:
        if (view_) view_->percent(parsed.percent);
        return;
    case EngineLine::Kind::Busy:
        if (view_) view_->busy();
        return;
    case EngineLine::Kind::Files:
        if (view_) view_->files(parsed.index, parsed.count);
        return;
    case EngineLine::Kind::Exit: exitCode_ = parsed.exitCode; return;
    case EngineLine::Kind::Finding:
        // The dereference holds because the parser sets this kind only when the finding is filled.
        findings_.add(*parsed.finding);
        if (view_) view_->finding(shownTarget(*parsed.finding), rowWords(*parsed.finding));
        return;
    case EngineLine::Kind::Ignored: return;
    }
}

// With "ab" pending, the bytes "c\nd\ne" give "abc" and "d" and leave "e". An empty line is
// returned as an empty entry.
QList<QByteArray> LineSplitter::add(const QByteArray& bytes) {
    pending_ += bytes;
    QList<QByteArray> lines;
    int start = 0;
    for (int end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n', start)) {
        lines << pending_.mid(start, end - start);
        start = end + 1;
    }
    pending_.remove(0, start);
    return lines;
}

QList<QByteArray> LineSplitter::finish() {
    QList<QByteArray> lines;
    if (!pending_.isEmpty()) lines << pending_;
    pending_.clear();
    return lines;
}

}  // namespace standin
