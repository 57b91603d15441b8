#include "ProgramStart.h"

#include <QElapsedTimer>
#include <QProcess>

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
    // Watched rather than detached, so that its end is seen; it outlives the
    // program all the same: the program ends without destroying it, and it has
    // the program's own standard handles, no pipes that would close with it.
    auto* viewer = new QProcess;
    viewer->setProgram("xdg-open");
    viewer->setArguments({file});
    viewer->setProcessChannelMode(QProcess::ForwardedChannels);
    viewer->setInputChannelMode(QProcess::ForwardedInputChannel);
    QElapsedTimer sinceStart;
    sinceStart.start();
    QObject::connect(viewer, &QProcess::finished, viewer,
                     [viewer, sinceStart, failedSoon = std::move(failedSoon)](int code, QProcess::ExitStatus status) {
                         viewer->deleteLater();
                         const bool failed = status != QProcess::NormalExit || code != 0;
                         if (failed && sinceStart.elapsed() < kFailsSoonMs && failedSoon) failedSoon();
                     });
    viewer->start();
    if (!viewer->waitForStarted()) {
        delete viewer;
        return 0;
    }
    return viewer->processId();
}
