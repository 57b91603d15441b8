#pragma once

#include "ProgressView.h"

#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// The small window a stand-in shows while its job runs. It never takes the
// focus from the user's work: the job runs at login, while the user types.
class ProgressWindow : public QWidget, public ProgressView {
    Q_OBJECT
public:
    ProgressWindow(const QString& title, bool listLines, std::function<void()> stop);

    void stepBegins(int index, int count, const QString& step, const QString& target) override;
    void percent(double value) override;
    void busy() override;
    void reportLine(const QString& line) override;
    void stopping() override;
    void finished() override;

private:
    QLabel* filesystem_;
    QLabel* step_;
    QProgressBar* bar_;
    QPushButton* stop_;
    QListWidget* lines_ = nullptr;
};
