// The configurator's window from the start of the process to its first paint:
//   paint_bench START_NS   prints microseconds since START_NS (CLOCK_REALTIME)
#include "platform/DesktopServices.h"
#include "restart.h"

#include <QApplication>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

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
    if (argc != 2) {
        std::fprintf(stderr, "usage: paint_bench START_NS\n");
        return 2;
    }
    QApplication app(argc, argv);
    DesktopServices services("TidewickConfigBench", restart::Title);
    restart window(services);
    FirstPaint firstPaint(std::atoll(argv[1]));
    window.centralWidget()->installEventFilter(&firstPaint);
    window.Form_Load();
    window.show();
    return app.exec();
}
