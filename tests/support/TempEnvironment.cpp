/*
 * Points HOME and the XDG folders into a temporary directory, for this process and for the
 * programs it starts. The constructor makes the folders before it sets the variables, and the
 * destructor puts HOME back. The free functions read and write whole files.
 */
#include "TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

TempEnvironment::TempEnvironment() : savedHome_(qgetenv("HOME")) {
    QDir().mkpath(configHome());
    QDir().mkpath(dataHome());
    QDir().mkpath(systemData());
    ::mkdir(QFile::encodeName(runtimeDir()).constData(), 0700);
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(systemData()));
    // The folder was made with mode 0700, as a runtime folder must belong to its user alone.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
}

TempEnvironment::~TempEnvironment() { qputenv("HOME", savedHome_); }

QString TempEnvironment::installTool(const QString& relativePath, const QString& script) const {
    const QString path = driveC() + '/' + relativePath;
    writeFile(path, ("#!/bin/sh\n" + script + "\n").toUtf8());
    // writeFile() sets no execute bit, so the script could not be started without this.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QProcessEnvironment TempEnvironment::processEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home());
    env.insert("XDG_CONFIG_HOME", configHome());
    env.insert("XDG_DATA_HOME", dataHome());
    env.insert("XDG_DATA_DIRS", systemData());
    env.insert("XDG_RUNTIME_DIR", runtimeDir());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SDL_AUDIODRIVER", "dummy");
    // An inherited bus address is dropped; a test with a private bus must insert its address
    // afterwards.
    env.remove("DBUS_SYSTEM_BUS_ADDRESS");
    return env;
}

bool writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
