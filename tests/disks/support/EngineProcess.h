#pragma once

// The real engine, started as the tests' root user with the config override,
// so that it acts only on what the test's own config includes.

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

struct EngineRun {
    int exitCode = -1;
    QStringList lines;  // stdout
    QString errors;     // stderr

    // The lines that begin with `prefix`.
    QStringList linesStartingWith(const QString& prefix) const;
    QString text() const { return lines.join('\n'); }
};

QString enginePath();

// Writes a config with the automatic choice off, a private state folder and the given lines.
QString writeEngineConfig(const QString& path, const QString& stateDir, const QStringList& lines);

// Prepares a QProcess for the engine with TIDEWICK_DISKS_CONF set to `config`.
void setUpEngine(QProcess& process, const QString& config);

EngineRun runEngine(const QString& config, const QStringList& arguments, int timeoutMs = 240000);
// The same with `environment` ("NAME=value" each) added to the engine's own.
EngineRun runEngineWith(const QString& config, const QStringList& arguments, const QStringList& environment,
                        int timeoutMs = 240000);

// The same under strace, following every process it starts: each call of
// `calls` ("execve,getdents64") goes to `traceLog`, with the paths of the
// handles it was made on.
EngineRun runEngineTraced(const QString& config, const QStringList& arguments, const QString& traceLog,
                          const QString& calls, int timeoutMs = 240000);

// The one object of `status --json` for `mountPoint`; empty, with the engine's words in `all`, when there is none.
QJsonObject statusOf(const QString& config, const QString& mountPoint, QString& all);

// The reason the next normal run gives for `step` in a row of `status --json`
// ({"step", "runs", "why"}); empty when it gives none.
QJsonObject nextRunReason(const QJsonObject& row, const QString& step);
