#pragma once

#include "standin/ProgressView.h"

#include <QMap>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace standin {

// The small window a stand-in shows while its job runs: a row per filesystem
// of the job, in words, and the tools' own lines under a collapsed Details.
// It appears only once a step has run for a second, so that a job with
// nothing due shows nothing; it never takes the focus from the user's work
// (the job runs at login, while the user types); at the end it goes away when
// all went well, and stays with the outcome and a Close button when not.
class ProgressWindow : public QWidget, public ProgressView {
    Q_OBJECT
public:
    ProgressWindow(const QString& title, bool listLines, std::function<void()> stop);

    void stepBegins(int index, int count, const QString& step, const QString& target) override;
    void percent(double value) override;
    void busy() override;
    void files(int done, int total) override;
    void reportLine(const QString& line) override;
    void finding(const QString& target, const QString& words) override;
    void stopping() override;
    bool finished(int exitCode, const QString& outcome, std::function<void()> closed) override;

    // How long a step runs before the window appears.
    static constexpr int ShowAfterMs = 1000;
    // The most of a name a row shows, and of a word a line of its own shows:
    // a longer mount point is cut in its middle, so that it never widens the
    // window past the screen (a label wraps only between words).
    static constexpr int RowNameLength = 48, LineNameLength = 80;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row {
        QLabel* mount;
        QLabel* activity;
        QProgressBar* bar;
        bool found = false;  // a step found something: the row says so, whatever the later lines say
    };
    Row& rowFor(const QString& target);
    void appear();

    QVBoxLayout* rows_;
    QLabel* filesystem_;  // the filesystem in hand
    QLabel* step_;        // what is happening to it, in words
    QLabel* outcome_;
    QPushButton* stop_;
    QPushButton* close_;
    QToolButton* detailsToggle_ = nullptr;
    QListWidget* lines_ = nullptr;
    QMap<QString, Row> byTarget_;
    QString current_;
    QString currentStep_;  // the step in hand, by its name in the events
    QTimer showTimer_;
    bool ended_ = false;
    std::function<void()> closed_;
};

// "checking every block", "trimming" ...: what the step of that name does, in
// the words of the step traits; a name they do not have, as it is.
QString activityOf(const QString& step);
// Each word of `text` longer than `longest` cut so.
QString withLongWordsCut(const QString& text, int longest);
// A tool's line as the Details show it; empty for a banner or carriage-return progress.
QString detailShown(const QString& line);

}  // namespace standin
