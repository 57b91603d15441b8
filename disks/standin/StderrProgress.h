#pragma once

#include "standin/ProgressView.h"

#include <QElapsedTimer>
#include <QTimer>

namespace standin {

// Progress without a display: one line on stderr for the step in hand, at
// most one a second, so that a log stays readable through a long scrub.
class StderrProgress : public ProgressView {
public:
    // `prefix` begins every line: "Tidewick: checking disks".
    explicit StderrProgress(const QString& prefix);

    void stepBegins(int index, int count, const QString& step, const QString& target) override;
    void percent(double value) override;
    void busy() override;
    void reportLine(const QString&) override {}
    void stopping() override;
    bool finished(int exitCode, const QString& outcome, std::function<void()> closed) override;

private:
    void changed();
    void print();

    QString prefix_;
    QString step_;
    QString state_;
    bool stepSeen_ = false;
    bool ended_ = false;
    QElapsedTimer lastPrint_;
    QTimer pending_;
};

}  // namespace standin
