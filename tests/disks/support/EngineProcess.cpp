/*
 * Runs the engine as a child process on a test's own config and gathers its exit code, output
 * lines and error text into an EngineRun. Each way of running it calls setUpEngine first, then
 * changes the environment, program or arguments, and hands the process to runPrepared, which
 * starts it and waits. An exit code of -1 means that the process did not start, did not end in
 * time or was ended by a signal. The status helpers build on such a run and pick single objects
 * out of its JSON.
 */
#include "EngineProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>

QStringList EngineRun::linesStartingWith(const QString& prefix) const {
    QStringList found;
    for (const QString& line : lines)
        if (line.startsWith(prefix)) found << line;
    return found;
}

QString enginePath() { return QStringLiteral(TIDEWICK_BIN_DIR "/tidewick-disks"); }

QString writeEngineConfig(const QString& path, const QString& stateDir, const QStringList& lines) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    QStringList text{"# made by the disk steps test", "auto = no", "state-dir = " + stateDir};
    text << lines;
    file.write((text.join('\n') + '\n').toUtf8());
    return path;
}

void setUpEngine(QProcess& process, const QString& config) {
    // An environment set on a QProcess replaces the inherited one as a whole, so it starts as a
    // copy of the test's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TIDEWICK_DISKS_CONF", config);
    process.setProcessEnvironment(environment);
    process.setProgram(enginePath());
}

namespace {

EngineRun runPrepared(QProcess& process, int timeoutMs) {
    process.start();
    EngineRun run;
    if (!process.waitForStarted(10000)) {
        run.errors = "the engine could not be started";
        return run;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed process to be gone; what it wrote before that is still collected
        // below, after the timeout message.
        process.waitForFinished(5000);
        run.errors = "the engine did not end in time";
    } else if (process.exitStatus() == QProcess::NormalExit) {
        // Not reached after a crash, so exitCode keeps its -1.
        run.exitCode = process.exitCode();
    }
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.errors += QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace

EngineRun runEngine(const QString& config, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    setUpEngine(process, config);
    process.setArguments(arguments);
    return runPrepared(process, timeoutMs);
}

EngineRun runEngineWith(const QString& config, const QStringList& arguments, const QStringList& environment,
                        int timeoutMs) {
    QProcess process;
    setUpEngine(process, config);
    // Taken from the process, not from the system, because setUpEngine has already put the
    // config's path into it.
    QProcessEnvironment added = process.processEnvironment();
    // Only the first equals sign divides the pair: "A=b=c" sets A to "b=c".
    for (const QString& pair : environment) added.insert(pair.section('=', 0, 0), pair.section('=', 1));
    process.setProcessEnvironment(added);
    process.setArguments(arguments);
    return runPrepared(process, timeoutMs);
}

EngineRun runEngineTraced(const QString& config, const QStringList& arguments, const QString& traceLog,
                          const QString& calls, int timeoutMs) {
    QProcess process;
    setUpEngine(process, config);
    // A sanitizer build's leak check cannot run under ptrace; the rest of it can.
    QProcessEnvironment environment = process.processEnvironment();
    const QString asan = environment.value("ASAN_OPTIONS");
    // Sanitizer options are joined by colons and a later one overrides an earlier one, so this
    // goes last: "verbosity=1" becomes "verbosity=1:detect_leaks=0".
    environment.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ":") + "detect_leaks=0");
    process.setProcessEnvironment(environment);
    process.setProgram("strace");
    // With -o the trace stays out of stderr, which then still carries the engine's own words. The
    // "--" keeps strace from reading the engine's arguments as its own.
    process.setArguments(QStringList{"-f", "-qq", "-y", "-e", "trace=" + calls, "-o", traceLog, "--", enginePath()} +
                         arguments);
    return runPrepared(process, timeoutMs);
}

QJsonObject statusOf(const QString& config, const QString& mountPoint, QString& all) {
    const EngineRun status = runEngine(config, {"status", "--json"}, 20000);
    // Filled before the first return, so that a caller can show the output whichever check fails.
    all = status.text() + status.errors;
    if (status.exitCode != 0) return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(status.text().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    QJsonObject found;
    for (const QJsonValue& value : document.array())
        if (value.toObject().value("mount").toString() == mountPoint) found = value.toObject();
    return found;
}

QJsonObject nextRunReason(const QJsonObject& row, const QString& step) {
    // Missing keys turn into empty objects and arrays, so an empty row from statusOf simply gives
    // an empty result.
    for (const QJsonValue& reason : row.value("next_run").toObject().value("why").toArray())
        if (reason.toObject().value("step").toString() == step) return reason.toObject();
    return {};
}
