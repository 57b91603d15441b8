// The progress window module: built as a shared object that a stand-in loads
// only when there is a display.
#include "ProgressWindow.h"

#include "ProgressModule.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

ProgressWindow::ProgressWindow(const QString& title, bool listLines, std::function<void()> stop)
    : filesystem_(new QLabel("Looking at the filesystems", this)),
      step_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      stop_(new QPushButton("Stop", this)) {
    setWindowTitle(title);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    filesystem_->setObjectName("filesystem");
    filesystem_->setTextFormat(Qt::PlainText);
    step_->setObjectName("step");
    step_->setTextFormat(Qt::PlainText);
    bar_->setObjectName("bar");
    bar_->setRange(0, 0);
    stop_->setObjectName("stop");
    stop_->setFocusPolicy(Qt::NoFocus);
    connect(stop_, &QPushButton::clicked, this, [stop] { stop(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filesystem_);
    layout->addWidget(step_);
    layout->addWidget(bar_);
    if (listLines) {
        lines_ = new QListWidget(this);
        lines_->setObjectName("lines");
        lines_->setFocusPolicy(Qt::NoFocus);
        lines_->setMinimumHeight(120);
        layout->addWidget(lines_);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(stop_);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    show();
}

void ProgressWindow::stepBegins(int index, int count, const QString& step, const QString& target) {
    filesystem_->setText(target);
    step_->setText(QString("step %1 of %2: %3").arg(index).arg(count).arg(step));
    bar_->setRange(0, 0);
}

void ProgressWindow::percent(double value) {
    bar_->setRange(0, 100);
    bar_->setValue(int(std::lround(value)));
}

void ProgressWindow::busy() { bar_->setRange(0, 0); }

void ProgressWindow::reportLine(const QString& line) {
    if (!lines_) return;
    lines_->addItem(line);
    lines_->scrollToBottom();
}

void ProgressWindow::stopping() {
    stop_->setEnabled(false);
    step_->setText("Stopping...");
    bar_->setRange(0, 0);
}

void ProgressWindow::finished() { close(); }

namespace {

bool makeApplication(int& argc, char** argv) {
    // A display that cannot be reached must not end the program: the job then
    // shows its progress on stderr instead.
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty()) platform = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "wayland;xcb";
    if (!platform.contains("offscreen")) qputenv("QT_QPA_PLATFORM", platform + ";offscreen");
    auto* app = new QApplication(argc, argv);  // the program deletes it at its end
    // Closing the window leaves the job running; only Stop ends it.
    app->setQuitOnLastWindowClosed(false);
    const QString name = QGuiApplication::platformName();
    return name != "offscreen" && name != "minimal";
}

ProgressView* makeWindow(const QString& title, bool listLines, std::function<void()> stop) {
    return new ProgressWindow(title, listLines, std::move(stop));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const ProgressModule* tidewick_progress_module_entry() {
    static const ProgressModule module{&makeApplication, &makeWindow};
    return &module;
}
