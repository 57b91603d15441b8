#pragma once

#include "standin/JobFindings.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace standin {

// One line of the engine's output (its stdout, or the service's report file),
// as the stand-ins tell them apart.
struct EngineLine {
    enum class Kind {
        Report,   // a step, skip, plan or summary line: always printed
        Detail,   // four blanks, then a tool's own line: printed only when details were asked for
        Step,     // "@step I N <step> <target>"
        Percent,  // "@percent P"
        Busy,     // "@busy"
        Files,    // "@files DONE TOTAL"
        Exit,     // "@exit N", the report file's last line
        Finding,  // "@finding KIND TARGET UUID STEP NAME=VALUE ..."
        Ignored,  // an event this stand-in does not know, or a malformed one
    };
    Kind kind = Kind::Ignored;
    QString text;  // Report and Detail: the line; Step: the step's name
    QString target;
    int index = 0, count = 0, exitCode = 0;  // Files: index done of count
    double percent = 0;
    std::optional<disks::Finding> finding;  // Finding: the event's fields, unescaped
};

EngineLine parseEngineLine(const QByteArray& line);

class ProgressView;

// Takes the engine's lines one by one: report lines (and detail lines when
// asked for) to stdout and to the view, events to the view, and keeps the
// exit code that the report file ends with.
class LineRouter {
public:
    LineRouter(bool details, ProgressView* view) : details_(details), view_(view) {}

    void feed(const QByteArray& line);
    std::optional<int> exitCode() const { return exitCode_; }
    // What the finding events so far tell.
    const JobFindings& findings() const { return findings_; }

private:
    bool details_;
    ProgressView* view_;
    std::optional<int> exitCode_;
    JobFindings findings_;
};

// Splits a stream of bytes into lines; the last, unfinished line waits for its end.
class LineSplitter {
public:
    // The complete lines in `bytes` and what was left over before.
    QList<QByteArray> add(const QByteArray& bytes);
    // What is left when the stream has ended (a last line without its newline).
    QList<QByteArray> finish();
    void clear() { pending_.clear(); }

private:
    QByteArray pending_;
};

}  // namespace standin
