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

// Runs `program` with `arguments` (as the other user of OtherUserStage.h when
// `asNobody`: the stand-ins ask the service only when not root), calling
// `during` once it has started; gives up after `timeoutMs`. A program run as
// nobody must be a staged copy (standinPath, FakeEngineFolder).
StandinResult runStandin(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                         bool asNobody, const std::function<void(QProcess&)>& during = {}, int timeoutMs = 30000);

// The environment for a stand-in: no display, and nothing of the user's.
QProcessEnvironment standinEnvironment();

// The stand-in that a runner's DOS path ("C:\WINDOWS\DEFRAG.EXE") reaches: a
// drive folder as the build makes it, whose links lead to copies of the
// build's stand-ins and their window module, staged where another user can
// run them (see OtherUserStage.h). Staged once, for the whole test program.
QString standinPath(const QString& dosPath);
