#include "StandinProcess.h"

#include "OtherUserStage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

StandinResult runStandin(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                         bool asNobody, const std::function<void(QProcess&)>& during, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    if (asNobody) {
        process.start("setpriv", asOtherUser(program, arguments));
    } else {
        process.start(program, arguments);
    }
    StandinResult result;
    // A program that does not start keeps the result's initial values: exit code -1, not crashed,
    // no output.
    if (!process.waitForStarted(10000)) return result;
    if (during) during(process);
    // `during` may have waited for its end already.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs)) {
        // The second wait lets the killed process end before its output is collected; a timeout
        // counts as a crash.
        process.kill();
        process.waitForFinished(3000);
        result.crashed = true;
    }
    result.ms = clock.elapsed();
    result.crashed = result.crashed || process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QProcessEnvironment standinEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SYSTEM_BUS_ADDRESS",
                             "DBUS_SESSION_BUS_ADDRESS", "TIDEWICK_REPORT_DIR", "TIDEWICK_DISKS_CONF"})
        env.remove(name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

QString standinPath(const QString& dosPath) {
    // Both statics are set on the first call and kept until the program ends, so a staging that
    // failed is not tried again.
    static OtherUserStage stage;
    static const QString share = stage.stageDriveFolder();
    if (share.isEmpty()) return {};
    // Only the last part of the DOS path counts, in lower case: "C:\WINDOWS\DEFRAG.EXE" leads to
    // defrag.exe in the windows folder.
    return share + "/Tidewick/drives/c/windows/" + dosPath.section('\\', -1).toLower();
}
