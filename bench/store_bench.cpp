// Measurements of the store and the paced wait, linked as the runner is:
//   store_bench store PATH SAMPLES     a one-time run's 7 reads and 5 writes, store opened each time
//   store_bench store-once PATH        the same, once (for timing as a whole process)
//   store_bench pause SECONDS SAMPLES  the error of Pause_Seconds
//   store_bench pause-cpu SECONDS SAMPLES  the CPU time (user + system) Pause_Seconds uses
// Each sampling command prints one number a line, in microseconds.
#include "Module3.h"
#include "SettingsStore.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double cpuMicroseconds() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void pause(float seconds) { Module3::Pause_Seconds(seconds, Module3::Timer, [] { QCoreApplication::processEvents(); }); }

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
            pause(seconds);
            std::printf("%.1f\n", microsecondsSince(start) - double(seconds) * 1e6);
        }
        return 0;
    }
    if (command == "pause-cpu" && argc == 4) {
        QCoreApplication app(argc, argv);
        const float seconds = std::strtof(argv[2], nullptr);
        for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) {
            const double start = cpuMicroseconds();
            pause(seconds);
            std::printf("%.1f\n", cpuMicroseconds() - start);
        }
        return 0;
    }
    std::fprintf(stderr, "usage: see the head of store_bench.cpp\n");
    return 2;
}
