#pragma once

// What the window does to the selected filesystem alone: Analyse (what a
// check and a files-only optimisation of it would do now, in the engine's
// words, changing nothing), Check and Optimise, each through the stand-ins'
// form for one filesystem (`--only UUID=...`). A row without a UUID in a
// filesystem UUID's form has no actions: nothing could name it to the engine.

#include "window/DisksServices.h"

#include <QWidget>

class ElidedLabel;
class QPlainTextEdit;
class QPushButton;

class RowActions : public QWidget {
    Q_OBJECT
public:
    RowActions(DisksServices& services, QWidget* parent = nullptr);
    // An analysis in hand is cancelled: its plans are ended.
    ~RowActions() override;

    // The selected filesystem, or none (empty texts): its mount point as the
    // status rows give it, escaped once already.
    void setFilesystem(const QString& mount, const QString& uuid);
    // While a job runs, no other starts; an analysis may still be read.
    void setJobRunning(bool running);

    QPushButton* analyseButton() const { return analyse_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* optimiseButton() const { return optimise_; }
    QPlainTextEdit* planView() const { return plan_; }

signals:
    // Check or Optimise of the selected filesystem was asked for.
    void startRequested(DisksJob job, const QString& uuid);

private:
    void analyse();
    // Drops the analysis in hand, if any, and ends the plans it waits for.
    void cancelAnalysis();
    void showPlan(const QString& uuid, const QString& text);
    void updateButtons();

    DisksServices& services_;
    ElidedLabel* title_;
    QPushButton* analyse_;
    QPushButton* check_;
    QPushButton* optimise_;
    QPlainTextEdit* plan_;
    QString mount_, uuid_;
    bool jobRunning_ = false;
    int analysing_ = 0;     // which analysis is in hand, so that a late answer for another row is dropped
    bool reading_ = false;  // its plans are still being read
};
