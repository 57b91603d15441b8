#include "ProgramStart.h"

#include <QProcess>

qint64 startProgram(const QString& commandLine) {
    const qsizetype blank = commandLine.indexOf(' ');
    const QString program = blank < 0 ? commandLine : commandLine.left(blank);
    if (program.compare("notepad.exe", Qt::CaseInsensitive) != 0) return 0;

    QString file = blank < 0 ? QString() : commandLine.mid(blank + 1);
    file.replace('\\', '/');
    qint64 pid = 0;
    if (!QProcess::startDetached("xdg-open", {file}, QString(), &pid)) return 0;
    return pid;
}
