#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// A stand-in program run by a test, to its end, with what it said.
struct StandinResult {
    int exitCode = -1;
    bool crashed = false;
    QString out, err;
    qint64 ms = 0;
};

// The user the service path is tested as: the stand-ins ask systemd only when not root.
constexpr int NobodyId = 65534;

// Runs `program` with `arguments` (as `nobody` when `asNobody`), calling
// `during` once it has started; gives up after `timeoutMs`.
StandinResult runStandin(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                         bool asNobody, const std::function<void(QProcess&)>& during = {}, int timeoutMs = 30000);

// The environment for a stand-in: no display, and nothing of the user's.
QProcessEnvironment standinEnvironment();

// Where the build's drive folder has the program of a runner's DOS path ("C:\WINDOWS\DEFRAG.EXE").
QString buildDrivePath(const QString& dosPath);
