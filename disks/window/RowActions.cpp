/*
 * Puts three buttons under a read-only text pane, all acting on one filesystem. Analyse is handled
 * here: it asks the services for two plans in turn and shows both as one text, while Check and
 * Optimise only emit startRequested with the UUID. The counter analysing_ ties each asynchronous
 * answer to the request that made it. A change of UUID, a new analysis and destruction all go
 * through cancelAnalysis(), which raises the counter and so makes earlier answers stale.
 */
#include "window/RowActions.h"

#include "model/FilesystemUuid.h"
#include "window/ElidedLabel.h"
#include "window/ShownText.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

bool nameable(const QString& uuid) { return disks::isFilesystemUuid(uuid.toStdString()); }

}  // namespace

RowActions::RowActions(DisksServices& services, QWidget* parent) : QWidget(parent), services_(services) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // A plain-text view: the plan's lines hold mount points, which are anyone's text.
    plan_ = new QPlainTextEdit(this);
    plan_->setReadOnly(true);
    plan_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    plan_->setAccessibleName("Analysis of the selected filesystem");
    plan_->setMaximumHeight(fontMetrics().height() * 9);
    plan_->hide();
    layout->addWidget(plan_);

    auto* buttons = new QHBoxLayout;
    // A mount point is anyone's text, and may be long: cut, never widening the window.
    title_ = new ElidedLabel(this);
    // As wide as its words where there is room, down to a few characters where
    // there is not; the stretch after the buttons takes what is left, which
    // an ignored size hint would leave it nothing of.
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    analyse_ = new QPushButton("&Analyse", this);
    analyse_->setAccessibleName("Analyse the selected filesystem");
    check_ = new QPushButton("Chec&k", this);
    check_->setAccessibleName("Check the selected filesystem");
    optimise_ = new QPushButton("O&ptimise", this);
    optimise_->setAccessibleName("Optimise the selected filesystem");
    buttons->addWidget(title_);
    buttons->addWidget(analyse_);
    buttons->addWidget(check_);
    buttons->addWidget(optimise_);
    buttons->addStretch();
    layout->addLayout(buttons);
    setTabOrder(analyse_, check_);
    setTabOrder(check_, optimise_);

    connect(analyse_, &QPushButton::clicked, this, &RowActions::analyse);
    connect(check_, &QPushButton::clicked, this, [this] { emit startRequested(DisksJob::Check, uuid_); });
    connect(optimise_, &QPushButton::clicked, this, [this] { emit startRequested(DisksJob::OptimiseFiles, uuid_); });
    // Both UUIDs are empty here, so nothing is cancelled; the call disables the buttons and sets
    // the first title and tooltips.
    setFilesystem({}, {});
}

// services_ is a reference and is still called here while plans are being read, so the services
// must outlive this widget.
RowActions::~RowActions() { cancelAnalysis(); }

void RowActions::cancelAnalysis() {
    // Raised even when nothing is being read, and before cancelPlans(), so that a callback
    // arriving during or after the cancellation already finds its number out of date.
    ++analysing_;
    if (!reading_) return;
    reading_ = false;
    services_.cancelPlans();
}

void RowActions::setFilesystem(const QString& mount, const QString& uuid) {
    // Only the UUID decides: the same filesystem given again under another mount point keeps its
    // analysis and the text shown.
    if (uuid != uuid_) {
        // Another filesystem's analysis is not this one's.
        cancelAnalysis();
        plan_->clear();
        plan_->hide();
    }
    mount_ = mount;
    uuid_ = uuid;
    updateButtons();
}

void RowActions::setJobRunning(bool running) {
    jobRunning_ = running;
    updateButtons();
}

void RowActions::updateButtons() {
    const bool usable = !mount_.isEmpty() && nameable(uuid_);
    const QString& mount = mount_;
    title_->setText(mount_.isEmpty() ? QString("No filesystem selected") : "For " + mount + " alone:");
    analyse_->setEnabled(usable);
    check_->setEnabled(usable && !jobRunning_);
    optimise_->setEnabled(usable && !jobRunning_);
    auto tip = [](QPushButton* button, const QString& plain) { button->setToolTip(ShownText::tooltip(plain)); };
    // Tested before usable, which is false here too: the tooltip for a missing UUID names the
    // mount point, and there is none to name.
    if (mount_.isEmpty()) {
        for (QPushButton* button : {analyse_, check_, optimise_}) tip(button, "Select a filesystem first");
        return;
    }
    if (!usable) {
        for (QPushButton* button : {analyse_, check_, optimise_})
            tip(button, QString("%1 has no UUID the disk tools can name it by; Check now and Optimise now still "
                                "include it")
                            .arg(mount));
        return;
    }
    tip(analyse_, QString("Shows what a check and a files-only optimisation of %1 alone would do now, and why; "
                          "changes nothing")
                      .arg(mount));
    tip(check_, QString("Checks %1 alone, as the runner's check does for every filesystem: its error record, and a "
                        "scrub or a read-only check when one is due; the other filesystems are left as they are")
                    .arg(mount));
    tip(optimise_, QString("Optimises the files of %1 alone, as the runner's files-only run does: a trim on an SSD, a "
                           "measurement and a defragmentation on a hard disk when they are due; the other filesystems "
                           "are left as they are")
                       .arg(mount));
}

void RowActions::analyse() {
    if (!nameable(uuid_)) return;
    cancelAnalysis();
    // Taken after cancelAnalysis() has raised the counter. On a fresh widget the first press takes
    // 1 and a second takes 2, so answers to the first press no longer match.
    const int mine = analysing_;
    reading_ = true;
    // Copies for the callbacks: the members may belong to another row by the time an answer comes.
    const QString uuid = uuid_, mount = mount_;
    plan_->setPlainText(QString("Reading what a check and an optimisation of %1 would do...").arg(mount));
    plan_->show();
    // The check's plan, then the files-only run's, one after the other.
    auto words = [](const QString& lines, const QString& error) {
        return error.isEmpty() ? lines.trimmed() : "It cannot be read: " + error;
    };
    services_.readPlan(DisksJob::Check, uuid, [=, this](const QString& checkLines, const QString& checkError) {
        // A stale answer must stop here, or a dropped analysis would go on to request its second
        // plan.
        if (mine != analysing_) return;
        // An error does not end the analysis: it takes the place of the check's lines, and the
        // second plan is still read.
        const QString checkPart = QString("If %1 is checked now:\n").arg(mount) + words(checkLines, checkError);
        services_.readPlan(
            DisksJob::OptimiseFiles, uuid, [=, this](const QString& optimiseLines, const QString& optimiseError) {
                if (mine != analysing_) return;
                // Cleared only after the second answer, so that a cancellation between the two
                // plans still reaches cancelPlans().
                reading_ = false;
                showPlan(uuid, checkPart + "\n\n" + QString("If the files of %1 are optimised now:\n").arg(mount) +
                                   words(optimiseLines, optimiseError));
            });
    });
}

void RowActions::showPlan(const QString& uuid, const QString& text) {
    if (uuid != uuid_) return;
    plan_->setPlainText(text);
    plan_->show();
}
