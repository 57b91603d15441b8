// Measurements that need the program's own code in process:
//   tidewick_bench store PATH SAMPLES   one-time run's 7 reads and 5 writes, store opened each time
//   tidewick_bench store-once PATH      the same, once (for timing as a whole process)
//   tidewick_bench pause SECONDS SAMPLES  the error of Pause_Seconds
//   tidewick_bench paint START_NS       the configurator's window, up to its first paint; prints
//                                       nanoseconds since START_NS (CLOCK_REALTIME)
// Each sampling command prints one number a line, in microseconds.
#include "Module3.h"
#include "SettingsStore.h"
#include "platform/DesktopServices.h"
#include "restart.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// What the runner does with the store in a one-time run.
void oneTimeRun(const QString& path) {
    SettingsStore store(path);
    for (const char* key : {"TimesRan", "Scan and Consolidate Only", "Consolidate Only", "Scan And Full Defrag",
                            "No Scan And Full Defrag", "Reboot", "Computer Voice"})
        store.Settings_Get("Tidewick", "Properties", key, "");
    store.Settings_Save("Tidewick", "Properties", "TimesRan", "0");
    for (const char* key : {"Scan and Consolidate Only", "Consolidate Only", "Scan And Full Defrag",
                            "No Scan and Full Defrag"})
        store.Settings_Save("Tidewick", "Properties", key, "False");
}

// Ends the program at the window's first paint, telling when that was.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(long long startNs) : startNs_(startNs) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            timespec now {};
            clock_gettime(CLOCK_REALTIME, &now);
            const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
            std::printf("%.1f\n", double(ns - startNs_) / 1000.0);
            std::fflush(stdout);
            _exit(0);
        }
        return false;
    }

private:
    long long startNs_;
};

}  // namespace

int main(int argc, char** argv) {
    const QString command = argc > 1 ? argv[1] : "";
    if (command == "store" && argc == 4) {
        for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) {
            const auto start = Clock::now();
            oneTimeRun(argv[2]);
            std::printf("%.1f\n", microsecondsSince(start));
        }
        return 0;
    }
    if (command == "store-once" && argc == 3) {
        oneTimeRun(argv[2]);
        return 0;
    }
    if (command == "pause" && argc == 4) {
        QCoreApplication app(argc, argv);
        const float seconds = std::strtof(argv[2], nullptr);
        for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) {
            const auto start = Clock::now();
            Module3::Pause_Seconds(seconds, Module3::Timer, [] { QCoreApplication::processEvents(); });
            std::printf("%.1f\n", microsecondsSince(start) - double(seconds) * 1e6);
        }
        return 0;
    }
    if (command == "paint" && argc == 3) {
        QApplication app(argc, argv);
        DesktopServices services("TidewickConfigBench", restart::Title);
        restart window(services);
        FirstPaint firstPaint(std::atoll(argv[2]));
        window.centralWidget()->installEventFilter(&firstPaint);
        window.Form_Load();
        window.show();
        return app.exec();
    }
    std::fprintf(stderr, "usage: see the head of tidewick_bench.cpp\n");
    return 2;
}
