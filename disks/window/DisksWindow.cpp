#include "window/DisksWindow.h"

#include "window/MapPane.h"
#include "window/ProblemRowDelegate.h"
#include "window/UsageBarDelegate.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

DisksWindow::DisksWindow(DisksServices& services, QWidget* parent) : QWidget(parent), services_(services) {
    setWindowTitle("Tidewick Disks");
    auto* layout = new QVBoxLayout(this);

    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->hide();
    layout->addWidget(message_);

    auto* splitter = splitter_ = new QSplitter(Qt::Vertical, this);
    model_ = new DisksTableModel(this);
    table_ = new QTableView(splitter);
    table_->setModel(model_);
    table_->setItemDelegate(new ProblemRowDelegate(table_));
    table_->setItemDelegateForColumn(DisksTableModel::Size, new UsageBarDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->setTabKeyNavigation(false);
    table_->setAccessibleName("Filesystems");
    table_->setAccessibleDescription("One row per filesystem the disk tools maintain; a row with a warning sign needs attention");
    mapPane_ = new MapPane([this](const QString& path) { return services_.readMapFile(path); }, splitter);
    mapPane_->setAccessibleName("Picture of the selected filesystem's space");
    splitter->addWidget(table_);
    splitter->addWidget(mapPane_);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    check_ = new QPushButton("&Check now", this);
    check_->setAccessibleName("Check now");
    check_->setToolTip("Checks every filesystem, as the runner's check does");
    optimise_ = new QPushButton("&Optimise now", this);
    optimise_->setAccessibleName("Optimise now");
    optimise_->setAccessibleDescription("Optimises files only, as the runner's files-only run does");
    optimise_->setToolTip(optimise_->accessibleDescription());
    buttons->addWidget(check_);
    buttons->addWidget(optimise_);
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(check_, &QPushButton::clicked, this, [this] { start(DisksJob::Check); });
    connect(optimise_, &QPushButton::clicked, this, [this] { start(DisksJob::OptimiseFiles); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
    setTabOrder(table_, check_);
    setTabOrder(check_, optimise_);

    // Sizes follow the font: room for the six columns, a dozen rows and the pictures.
    const QFontMetrics metrics = fontMetrics();
    resize(metrics.averageCharWidth() * 170, metrics.height() * 44);
    table_->setFocus();

    services_.watchResults([this] { refresh(); });
    refresh();
}

void DisksWindow::refresh() {
    // One reading at a time; a change during it is read once more after it.
    if (reading_) {
        readAgain_ = true;
        return;
    }
    reading_ = true;
    services_.readStatus([this](const QByteArray& json, const QString& error) {
        reading_ = false;
        showStatus(json, error);
        if (readAgain_) {
            readAgain_ = false;
            refresh();
        }
    });
}

void DisksWindow::showStatus(const QByteArray& json, const QString& error) {
    QString problem = error;
    std::optional<QList<FilesystemRow>> rows;
    if (problem.isEmpty()) rows = parseStatus(json, problem);
    if (!rows) {
        message_->setText("The disk tools' results cannot be shown: " + problem);
        message_->show();
        emit refreshed();
        return;
    }
    const QModelIndex current = table_->currentIndex();
    const QString selected = current.isValid() ? model_->rows().value(current.row()).mount : QString();
    model_->setRows(*rows);
    if (rows->isEmpty()) {
        message_->setText("The disk tools maintain no filesystem on this machine.");
        message_->show();
    } else {
        message_->hide();
    }
    // Long words stay in their tooltip: no column takes more than its share.
    table_->resizeColumnsToContents();
    const int widest = fontMetrics().averageCharWidth() * 38;
    for (int column = 0; column < DisksTableModel::ColumnCount - 1; ++column)
        table_->setColumnWidth(column, std::min(table_->columnWidth(column), widest));
    // The table as tall as its rows, up to a dozen; the pictures take the rest.
    const int shown = int(std::min<qsizetype>(std::max<qsizetype>(rows->size(), 3), 12));
    const int rowHeight = rows->isEmpty() ? fontMetrics().height() * 2 : table_->rowHeight(0);
    const int tableHeight = table_->horizontalHeader()->height() + shown * rowHeight + 2 * table_->frameWidth() +
                            table_->horizontalScrollBar()->sizeHint().height();
    const int total = splitter_->height() > 0 ? splitter_->height() : height();
    splitter_->setSizes({tableHeight, std::max(total - tableHeight, fontMetrics().height() * 10)});
    int again = 0;
    for (int i = 0; i < rows->size(); ++i)
        if ((*rows)[i].mount == selected) again = i;
    if (!rows->isEmpty()) table_->selectRow(again);
    selectionChanged();
    emit refreshed();
}

void DisksWindow::selectionChanged() {
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    mapPane_->showFilesystem(row >= 0 && row < model_->rows().size() ? &model_->rows()[row] : nullptr);
}

void DisksWindow::start(DisksJob job) {
    if (jobRunning_) return;
    QString error;
    const bool started = services_.startJob(
        job,
        [this] {
            jobRunning_ = false;
            check_->setEnabled(true);
            optimise_->setEnabled(true);
            refresh();
        },
        error);
    if (!started) {
        message_->setText("The job cannot be started: " + error);
        message_->show();
        return;
    }
    jobRunning_ = true;
    check_->setEnabled(false);
    optimise_->setEnabled(false);
}
