#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private HOME with its own XDG folders, so that no test ever touches the
// user's real settings, tools or sounds. Sets this process's environment too,
// for in-process tests.
class TempEnvironment {
public:
    TempEnvironment();
    ~TempEnvironment();

    QString home() const { return dir_.path(); }
    QString configHome() const { return dir_.path() + "/config"; }
    QString dataHome() const { return dir_.path() + "/data"; }
    QString runtimeDir() const { return dir_.path() + "/runtime"; }
    QString systemData() const { return dir_.path() + "/system-data"; }
    QString storePath() const { return configHome() + "/Tidewick/settings.sqlite3"; }
    // The drive folder of C: in the user's data folder.
    QString driveC() const { return dataHome() + "/Tidewick/drives/c"; }

    // Writes an executable shell script at `relativePath` under drive C:.
    QString installTool(const QString& relativePath, const QString& script) const;

    // The environment for programs started by a test.
    QProcessEnvironment processEnvironment() const;

private:
    QTemporaryDir dir_;
    QByteArray savedHome_;
};

// Writes a file with the given content, making its folder; true on success.
bool writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);
