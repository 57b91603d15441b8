#include "FakeSmartctl.h"

#include <QDir>
#include <QFile>

namespace {

constexpr const char* kSmartctl = "/usr/sbin/smartctl";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

}  // namespace

FakeSmartctl::FakeSmartctl(const QString& folder) : folder_(QDir::cleanPath(folder)) {
    // The tool runner gives a tool no environment of the test's: the script names its files itself.
    const QByteArray text =
        "#!/bin/sh\n"
        "echo \"$*\" >> '" +
        QFile::encodeName(log()) +
        "'\n"
        "case \" $* \" in\n"
        "  *' -a '*) cat '" +
        QFile::encodeName(answer()) +
        "' ;;\n"
        "  *) echo '{\"smartctl\": {\"exit_status\": 0}}'; exit 0 ;;\n"
        "esac\n"
        "exit \"$(cat '" +
        QFile::encodeName(exitStatus()) + "' 2>/dev/null || echo 0)\"\n";
    ready_ = writeAll(script(), text) &&
             QFile::setPermissions(
                 script(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
}

bool FakeSmartctl::realOneInstalled() { return QFile::exists(kSmartctl); }

QString FakeSmartctl::fixturePath(const QString& name) {
    return QStringLiteral(TIDEWICK_SOURCE_DIR "/tests/disks/support/smartctl/") + name;
}

bool FakeSmartctl::answerWith(const QString& name, int status) const {
    const QByteArray fixture = readAll(fixturePath(name));
    return !fixture.isEmpty() && writeAll(answer(), fixture) &&
           writeAll(exitStatus(), QByteArray::number(status) + "\n");
}

QStringList FakeSmartctl::calls() {
    const QStringList all = QString::fromUtf8(readAll(log())).split('\n', Qt::SkipEmptyParts);
    const QStringList fresh = all.mid(seenCalls_);
    seenCalls_ = int(all.size());
    return fresh;
}

QStringList FakeSmartctl::wrapped(const QString& program, const QStringList& arguments) const {
    return QStringList{"-m",      "--propagation",
                       "private", "sh",
                       "-c",      "mount --bind \"$0\" " + QString(kSmartctl) + " && exec \"$@\"",
                       script(),  program} +
           arguments;
}
