// The progress window module: built as a shared object that a stand-in loads
// only when there is a display.
#include "standin/ProgressWindow.h"

#include "standin/CutText.h"
#include "standin/ProgressModule.h"
#include "model/StepTraits.h"
#include "model/Words.h"
#include "platform/ApplicationStart.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace standin {

QString activityOf(const QString& step) {
    const std::string_view activity = disks::activityOfStep(step.toStdString());
    // A name the table does not have is told as it came: a guess could be untrue.
    if (activity.empty()) return step;
    return QString::fromUtf8(activity.data(), qsizetype(activity.size()));
}

QString withLongWordsCut(const QString& text, int longest) {
    QStringList words = text.split(' ');
    for (QString& word : words) word = cutInTheMiddle(word, longest);
    return words.join(' ');
}

QString detailShown(const QString& line) {
    QString text = line.trimmed();
    // A tool's progress rewritten in place with carriage returns ("\015" once escaped): its last state only.
    const int cr = int(text.lastIndexOf("\\015"));
    if (cr >= 0) text = text.mid(cr + 4).trimmed();
    if (text.isEmpty() || text.endsWith('%')) return {};
    // The tools' version banners: "e4defrag 1.47.0 (5-Feb-2023)", "btrfs-progs v6.2".
    static const QRegularExpression banner(R"(^[\w.-]+ v?\d+(\.\d+)+( \(\d{1,2}-[A-Z][a-z]{2}-\d{4}\))?$)");
    if (banner.match(text).hasMatch()) return {};
    return text;
}

ProgressWindow::ProgressWindow(const QString& title, bool listLines, std::function<void()> stop)
    : rows_(new QVBoxLayout),
      filesystem_(new QLabel("Looking at the filesystems", this)),
      step_(new QLabel(this)),
      outcome_(new QLabel(this)),
      stop_(new QPushButton("Stop", this)),
      close_(new QPushButton("Close", this)) {
    setWindowTitle(title);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    filesystem_->setObjectName("filesystem");
    filesystem_->setTextFormat(Qt::PlainText);
    step_->setObjectName("step");
    step_->setTextFormat(Qt::PlainText);
    outcome_->setObjectName("outcome");
    outcome_->setTextFormat(Qt::PlainText);
    outcome_->setWordWrap(true);
    outcome_->hide();
    stop_->setObjectName("stop");
    stop_->setFocusPolicy(Qt::NoFocus);
    close_->setObjectName("close");
    close_->setFocusPolicy(Qt::NoFocus);
    close_->hide();
    connect(stop_, &QPushButton::clicked, this, [stop] { stop(); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filesystem_);
    layout->addWidget(step_);
    layout->addLayout(rows_);
    layout->addWidget(outcome_);
    if (listLines) {
        detailsToggle_ = new QToolButton(this);
        detailsToggle_->setObjectName("details");
        detailsToggle_->setText("Details");
        detailsToggle_->setCheckable(true);
        detailsToggle_->setArrowType(Qt::RightArrow);
        detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        detailsToggle_->setFocusPolicy(Qt::NoFocus);
        lines_ = new QListWidget(this);
        lines_->setObjectName("lines");
        lines_->setFocusPolicy(Qt::NoFocus);
        lines_->setMinimumHeight(120);
        lines_->hide();
        connect(detailsToggle_, &QToolButton::toggled, this, [this](bool open) {
            lines_->setVisible(open);
            detailsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        });
        layout->addWidget(detailsToggle_);
        layout->addWidget(lines_);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(stop_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    showTimer_.setSingleShot(true);
    connect(&showTimer_, &QTimer::timeout, this, &ProgressWindow::appear);
}

void ProgressWindow::appear() {
    if (!isVisible()) show();
}

ProgressWindow::Row& ProgressWindow::rowFor(const QString& target) {
    auto found = byTarget_.find(target);
    if (found != byTarget_.end()) return *found;
    auto* line = new QHBoxLayout;
    Row row{new QLabel(this), new QLabel(this), new QProgressBar(this)};
    row.mount->setObjectName("mount");
    // Plain before it holds the mount point: as rich text, a name would be markup.
    row.mount->setTextFormat(Qt::PlainText);
    row.mount->setText(cutInTheMiddle(target, RowNameLength));
    row.activity->setObjectName("activity");
    row.activity->setTextFormat(Qt::PlainText);
    row.bar->setObjectName("bar");
    row.bar->setRange(0, 0);
    row.bar->setMaximumWidth(160);
    line->addWidget(row.mount);
    line->addWidget(row.activity, 1);
    line->addWidget(row.bar);
    rows_->addLayout(line);
    return *byTarget_.insert(target, row);
}

void ProgressWindow::stepBegins(int index, int count, const QString& step, const QString& target) {
    current_ = target;
    currentStep_ = step;
    filesystem_->setText(cutInTheMiddle(target, LineNameLength));
    step_->setText(QString("step %1 of %2: %3").arg(index).arg(count).arg(activityOf(step)));
    Row& row = rowFor(target);
    if (!row.found) {
        row.activity->setText(activityOf(step));
        row.bar->setRange(0, 0);
        row.bar->show();
    }
    if (!isVisible() && !showTimer_.isActive()) showTimer_.start(ShowAfterMs);
}

void ProgressWindow::percent(double value) {
    if (!byTarget_.contains(current_) || byTarget_[current_].found) return;
    QProgressBar* bar = byTarget_[current_].bar;
    bar->setRange(0, 100);
    bar->setValue(int(std::lround(value)));
}

void ProgressWindow::files(int done, int total) {
    if (!byTarget_.contains(current_) || byTarget_[current_].found) return;
    const std::string files = disks::plural(std::uint64_t(std::max(total, 0)), "file", "files");
    byTarget_[current_].activity->setText(
        QString("%1 %2 of %3").arg(activityOf(currentStep_)).arg(done).arg(QString::fromStdString(files)));
}

void ProgressWindow::busy() {
    if (byTarget_.contains(current_)) byTarget_[current_].bar->setRange(0, 0);
}

void ProgressWindow::reportLine(const QString& line) {
    if (line.startsWith("    ")) {
        if (!lines_) return;
        const QString shown = detailShown(line);
        if (shown.isEmpty()) return;
        lines_->addItem("    " + shown);
        lines_->scrollToBottom();
        return;
    }
    if (lines_) lines_->addItem(line);
    // The line of the step in hand: its filesystem's row now says how it
    // ended, in the engine's words. Only that row: another mount point may
    // begin with this one's name and ": ".
    if (!byTarget_.contains(current_) || !line.startsWith(current_ + ": ")) return;
    Row& row = byTarget_[current_];
    if (row.found) return;
    row.activity->setText(line.mid(current_.size() + 2));
    if (row.bar->maximum() == 0) row.bar->setRange(0, 100);
    row.bar->setValue(100);
}

void ProgressWindow::finding(const QString& target, const QString& words) {
    if (!byTarget_.contains(target)) return;
    Row& row = byTarget_[target];
    row.found = true;
    row.activity->setText(words);
    // Nothing about it is done: no full bar.
    row.bar->hide();
}

void ProgressWindow::stopping() {
    stop_->setEnabled(false);
    step_->setText("Stopping...");
    if (byTarget_.contains(current_)) byTarget_[current_].bar->setRange(0, 0);
}

bool ProgressWindow::finished(int, const QString& outcome, std::function<void()> closed) {
    showTimer_.stop();
    ended_ = true;
    if (outcome.isEmpty()) {
        close();
        return false;
    }
    // What went wrong stays in sight until its user has read it.
    step_->setText("Finished");
    outcome_->setText(withLongWordsCut(outcome, LineNameLength));
    outcome_->show();
    stop_->hide();
    close_->show();
    closed_ = std::move(closed);
    appear();
    return true;
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Closing the window during the job leaves the job running; only Stop ends it.
    if (ended_ && closed_) {
        auto closed = std::move(closed_);
        closed_ = nullptr;
        closed();
    }
}

namespace {

bool makeWindowedApplication(const char* programName) {
    // A display that cannot be reached must not end the program: the job then
    // shows its progress on stderr instead. The program deletes it at its end.
    auto* app = makeApplication<QApplication>(programName, platformsToTry("offscreen")).release();
    // Closing the window leaves the job running; only Stop ends it.
    app->setQuitOnLastWindowClosed(false);
    const QString name = QGuiApplication::platformName();
    return name != "offscreen" && name != "minimal";
}

ProgressView* makeWindow(const QString& title, bool listLines, std::function<void()> stop) {
    return new ProgressWindow(title, listLines, std::move(stop));
}

}  // namespace

}  // namespace standin

extern "C" __attribute__((visibility("default"))) const standin::ProgressModule* tidewick_progress_module_entry() {
    static const standin::ProgressModule module{&standin::makeWindowedApplication, &standin::makeWindow};
    return &module;
}
