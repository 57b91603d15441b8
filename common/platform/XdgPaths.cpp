/*
 * Works out the per-user folders from environment variables, with a fallback for each, and makes
 * private folders.
 */
#include "XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

QString envPath(const char* name) {
    // Relative values are invalid under the XDG rules and are ignored.
    const QString value = qEnvironmentVariable(name);
    // An unset variable reads as "", which is not absolute either, so callers test just for empty.
    return QDir::isAbsolutePath(value) ? value : QString();
}

}  // namespace

namespace XdgPaths {

QString home() {
    const QString value = envPath("HOME");
    return value.isEmpty() ? QDir::homePath() : value;
}

QString configHome() {
    const QString value = envPath("XDG_CONFIG_HOME");
    return value.isEmpty() ? home() + "/.config" : value;
}

QString dataHome() {
    const QString value = envPath("XDG_DATA_HOME");
    return value.isEmpty() ? home() + "/.local/share" : value;
}

QStringList dataDirs() {
    QStringList dirs;
    for (const QString& dir : qEnvironmentVariable("XDG_DATA_DIRS").split(':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir)) dirs << dir;
    // Also reached when the entries were all relative: "share:data" gives these two.
    if (dirs.isEmpty()) dirs = {"/usr/local/share", "/usr/share"};
    return dirs;
}

QString makePrivateFolder(const QString& folder) {
    // A parent that could not be made shows up in the error of mkdir below.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // An existing folder counts as success and keeps its mode.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

}  // namespace XdgPaths
