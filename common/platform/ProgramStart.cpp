#include "ProgramStart.h"

#include "ProgramApart.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>

namespace {

// xdg-open that finds no viewer ends with an error at once; one that found a
// viewer may go on as long as the viewer stays open, and what it gives then is
// the viewer's own business.
constexpr qint64 kFailsSoonMs = 5000;

}  // namespace

qint64 startProgram(const QString& commandLine, std::function<void()> failedSoon) {
    const qsizetype blank = commandLine.indexOf(' ');
    const QString program = blank < 0 ? commandLine : commandLine.left(blank);
    if (program.compare("notepad.exe", Qt::CaseInsensitive) != 0) return 0;

    QString file = blank < 0 ? QString() : commandLine.mid(blank + 1);
    file.replace('\\', '/');
    // Started apart and followed by its handle, so that its end is seen; it
    // outlives the program all the same, with the program's own output and
    // errors, no pipes that would close with it.
    const QString viewer = QStandardPaths::findExecutable("xdg-open");
    if (viewer.isEmpty()) return 0;
    disks::Child child = startApart({viewer, {file}, {}, false});
    if (!child.started()) return 0;
    const qint64 pid = child.pid();
    QElapsedTimer sinceStart;
    sinceStart.start();
    followToEnd(child.releaseHandle(), QCoreApplication::instance(),
                [sinceStart, failedSoon = std::move(failedSoon)](const disks::ChildEnd& end) {
                    // An end that could not be learnt is not taken as a failure.
                    const bool failed = end.error.empty() && (end.signal != 0 || end.exitCode != 0);
                    if (failed && sinceStart.elapsed() < kFailsSoonMs && failedSoon) failedSoon();
                });
    return pid;
}
