#include "standin/Standin.h"

#include "standin/DesktopNotice.h"
#include "standin/EngineLine.h"
#include "standin/EngineRun.h"
#include "standin/ProgressModule.h"
#include "standin/ServiceRun.h"
#include "standin/StandinLog.h"
#include "standin/StderrProgress.h"
#include "standin/UnitChoice.h"
#include "model/Model.h"
#include "platform/ApplicationStart.h"
#include "platform/ProgramFolder.h"
#include "platform/TerminationSignal.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace standin {

namespace {

bool displayPresent() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return false;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return platform != "offscreen" && platform != "minimal";
}

// The service's engine writes its report into its runtime folder. A test may
// name another folder: the stand-in only reads that file and prints it to the
// user who started it, who could read it anyway, so the override gives nobody
// anything. secure_getenv ignores it should the program ever be made setuid.
QString reportFolder() {
    const char* folder = ::secure_getenv("TIDEWICK_REPORT_DIR");
    return folder && *folder ? QString::fromLocal8Bit(folder) : QString(ReportFolder);
}

}  // namespace

int programMain(disks::ToolName tool, int argc, char** argv) {
    const bool check = tool == disks::ToolName::ScanDisk;
    const QString programName = check ? "scandskw.exe" : "defrag.exe";
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string error;
    const std::optional<disks::Request> request = disks::parseSwitches(tool, words, error);
    if (!request) {
        standinSays(programName, QString::fromStdString(error));
        std::fprintf(stderr, "%s\n", disks::usageLine(tool).c_str());
        return disks::ExitCode::Usage;
    }

    const bool direct = ::geteuid() == 0 || request->planOnly;
    if (!direct && manyFilesystems(*request)) {
        standinSays(programName,
                    "through the Tidewick system service a run takes one --only UUID=... at a time; give "
                    "one, or run it as root to work on the disks directly");
        std::fprintf(stderr, "%s\n", disks::usageLine(tool).c_str());
        return disks::ExitCode::Usage;
    }

    // The engine and the window module lie next to the program itself,
    // wherever the drive folder's link was reached from.
    const QString folder = programFolder();
    const QString title = check ? "Tidewick: checking disks" : "Tidewick: optimising disks";
    const bool showProgress = !request->planOnly;

    // The application gets no switches of ours: the toolkit would take some for its own.
    const ProgressModule* module = nullptr;
    bool windowed = false;
    if (showProgress && displayPresent()) {
        QString why;
        module = loadProgressModule(folder, why);
        if (module)
            windowed = module->makeApplication(argv[0]);
        else
            standinSays(programName, "no progress window: " + why);
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) app = makeApplication<QCoreApplication>(argv[0]).release();

    std::unique_ptr<Work> work;
    auto stop = [&work] {
        if (work) work->stop();
    };
    std::unique_ptr<ProgressView> view;
    if (windowed)
        view.reset(module->makeWindow(title, request->details, [&view, &stop] {
            if (view) view->stopping();
            stop();
        }));
    else if (showProgress)
        view = std::make_unique<StderrProgress>(title);

    LineRouter router(request->details, view.get());
    if (direct) {
        QStringList arguments;
        if (showProgress) arguments << "--progress";
        arguments << (check ? "scandskw" : "defrag");
        for (const std::string& word : words)
            if (word.find_first_not_of(" \t") != std::string::npos) arguments << QString::fromStdString(word);
        work = std::make_unique<EngineRun>(programName, folder + "/tidewick-disks", arguments, router);
    } else {
        work = std::make_unique<ServiceRun>(programName, unitFor(*request), reportFolder(), router);
    }

    TerminationSignal stopSignals({SIGTERM, SIGINT});
    // Ended from outside (a logout, the runner's end): nobody is there to close a window.
    bool signalled = false;
    QObject::connect(&stopSignals, &TerminationSignal::requested, [&] {
        signalled = true;
        if (view) view->stopping();
        stop();
    });
    QObject::connect(
        work.get(), &Work::ended, app,
        [&view, &router, &programName, &folder, &signalled, check, showProgress](int code) {
            // Something wrong is told where the user sees it: a line on stderr for the
            // runner's log, and a desktop notification when the session has a server.
            QString outcome;
            if (showProgress)
                if (const auto notice = noticeFor(router.findings(), check)) {
                    standinSays(programName, notice->summary + ": " + notice->body);
                    showNotice(*notice, folder);
                    outcome = notice->summary + ". " + notice->body;
                }
            if (outcome.isEmpty() && code == disks::ExitCode::Stopped)
                outcome = "Stopped. What was done is kept; the rest goes on at the next run.";
            else if (outcome.isEmpty() && code != disks::ExitCode::AllDone)
                outcome = QString("The job ended with exit code %1; see tidewick-disks status.").arg(code);
            // A window that shows what went wrong stays until its user closes it.
            if (view && view->finished(code, signalled ? QString() : outcome, [code] { QCoreApplication::exit(code); }))
                return;
            QCoreApplication::exit(code);
        },
        Qt::QueuedConnection);
    QTimer::singleShot(0, work.get(), [&work] { work->start(); });

    const int code = app->exec();
    work.reset();
    view.reset();
    delete app;
    return code;
}

}  // namespace standin
