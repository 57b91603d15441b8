#include "GuardedFolder.h"

#include <QProcess>

#include <unistd.h>

void guardFolder(const QString& folder, const QString& takeDown) {
    // tail returns once the test's process has ended, however it ended.
    const QString script =
        "tail --pid=\"$1\" -f /dev/null 2>/dev/null\n" + takeDown + "\nrm -rf --one-file-system -- \"$2\"\n";
    QProcess guardian;
    guardian.setProgram("/bin/sh");
    guardian.setArguments({"-c", script, "tidewick-folder-guardian", QString::number(::getpid()), folder});
    // Nothing of the test's own: a runner that reads the test's output to its end does not wait for it.
    guardian.setStandardInputFile(QProcess::nullDevice());
    guardian.setStandardOutputFile(QProcess::nullDevice());
    guardian.setStandardErrorFile(QProcess::nullDevice());
    if (!guardian.startDetached()) qWarning("the guardian of %s could not be started", qPrintable(folder));
}
