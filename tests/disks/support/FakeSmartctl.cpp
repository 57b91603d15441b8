#include "FakeSmartctl.h"

#include "OtherUserStage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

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
        "  *' -a '*)\n"
        "    if [ -f '" +
        QFile::encodeName(readDelay()) +
        "' ]; then\n"
        "      sleep \"$(cat '" +
        QFile::encodeName(readDelay()) + "')\" & echo \"$$ $!\" >> '" + QFile::encodeName(pids()) +
        "'; wait\n"
        "    fi\n"
        "    cat '" +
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

bool FakeSmartctl::delayReads(int seconds) const { return writeAll(readDelay(), QByteArray::number(seconds) + "\n"); }

QList<qint64> FakeSmartctl::readProcesses() const {
    QList<qint64> ids;
    for (const QString& word : QString::fromUtf8(readAll(pids())).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        ids.append(word.toLongLong());
    return ids;
}

QStringList FakeSmartctl::calls() {
    const QStringList all = QString::fromUtf8(readAll(log())).split('\n', Qt::SkipEmptyParts);
    const QStringList fresh = all.mid(seenCalls_);
    seenCalls_ = int(all.size());
    return fresh;
}

QStringList FakeSmartctl::wrapped(const QString& program, const QStringList& arguments) const {
    // A new mount namespace starts with a copy of every mount, other tests' loop
    // filesystems too, and holds them while the program runs: their unmount
    // elsewhere would not end them, and their devices would stay busy. So the
    // namespace first lets go of every loop mount whose image lies in a
    // temporary folder but not in this test's own folder. The mounts are found
    // by device, from the loop devices' backing files, so that no mount point's
    // name (blanks, newlines, markup) is ever read or parsed here.
    static const QString letGo =
        "own=$1 reachable=$2 temporary=$3\n"
        "shift 3\n"
        "for backing in /sys/block/loop*/loop/backing_file; do\n"
        "    file=$(cat \"$backing\" 2>/dev/null) || continue\n"
        "    case $file in \"$own\"/*) continue;; esac\n"
        "    case $file in \"$reachable\"/*|\"$temporary\"/*) ;; *) continue;; esac\n"
        "    name=${backing#/sys/block/}\n"
        "    umount -A -l -- \"/dev/${name%%/*}\" 2>/dev/null\n"
        "done\n"
        "mount --bind \"$0\" " +
        QString(kSmartctl) + " && exec \"$@\"\n";
    return QStringList{"-m",
                       "--propagation",
                       "private",
                       "sh",
                       "-c",
                       letGo,
                       script(),
                       folder_,
                       QDir::cleanPath(reachableTemporaryFolder()),
                       QDir::cleanPath(QDir::tempPath()),
                       program} +
           arguments;
}
