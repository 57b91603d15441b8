#include "window/DisksWindow.h"

#include "window/DetailsPane.h"
#include "window/MapPane.h"
#include "window/ProblemRowDelegate.h"
#include "window/RowActions.h"
#include "window/UsageBarDelegate.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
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
#include <climits>

DisksWindow::DisksWindow(DisksServices& services, QWidget* parent) : QWidget(parent), services_(services) {
    setWindowTitle("Tidewick Disks");
    auto* layout = new QVBoxLayout(this);

    message_ = new QLabel(this);
    message_->setObjectName("message");
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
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
    // Rows as tall as their wrapped verdict (the delegate wraps that column alone).
    table_->setWordWrap(true);
    // A cut text keeps its start and its end; the whole is in the details pane.
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->setTabKeyNavigation(false);
    table_->setAccessibleName("Filesystems");
    table_->setAccessibleDescription(
        "One row per filesystem the disk tools maintain; a row with a warning sign needs attention");
    table_->viewport()->installEventFilter(this);
    // Below the table: the selected row's details, and the pictures of its space.
    auto* below = new QSplitter(Qt::Horizontal, splitter);
    details_ = new DetailsPane(below);
    mapPane_ = new MapPane([this](const QString& path) { return services_.readMapFile(path); }, below);
    mapPane_->setAccessibleName("Picture of the selected filesystem's space");
    below->addWidget(details_);
    below->addWidget(mapPane_);
    below->setStretchFactor(0, 2);
    below->setStretchFactor(1, 3);
    below->setChildrenCollapsible(false);
    splitter->addWidget(table_);
    splitter->addWidget(below);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);

    // The selected filesystem's own actions first, then the jobs for all of them.
    rowActions_ = new RowActions(services_, this);
    auto* buttons = new QHBoxLayout;
    check_ = new QPushButton("&Check now", this);
    check_->setAccessibleName("Check now");
    check_->setToolTip("Checks every filesystem, as the runner's check does");
    optimise_ = new QPushButton("&Optimise now", this);
    optimise_->setAccessibleName("Optimise now");
    optimise_->setAccessibleDescription("Optimises files only, as the runner's files-only run does");
    optimise_->setToolTip(optimise_->accessibleDescription());
    buttons->addWidget(rowActions_, 1);
    buttons->addSpacing(fontMetrics().averageCharWidth() * 4);
    buttons->addWidget(check_, 0, Qt::AlignBottom);
    buttons->addWidget(optimise_, 0, Qt::AlignBottom);
    layout->addLayout(buttons);

    connect(check_, &QPushButton::clicked, this, [this] { start(DisksJob::Check); });
    connect(optimise_, &QPushButton::clicked, this, [this] { start(DisksJob::OptimiseFiles); });
    connect(rowActions_, &RowActions::startRequested, this,
            [this](DisksJob job, const QString& uuid) { start(job, uuid); });
    setTabOrder(table_, rowActions_->analyseButton());
    setTabOrder(rowActions_->analyseButton(), rowActions_->checkButton());
    setTabOrder(rowActions_->checkButton(), rowActions_->optimiseButton());
    setTabOrder(rowActions_->optimiseButton(), check_);
    setTabOrder(check_, optimise_);
    // The one way the row's actions, details and pictures learn of the selected row.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });

    // Sizes follow the font: room for the columns, a few rows, the details and the pictures.
    const QFontMetrics metrics = fontMetrics();
    const QRect screenRoom = screen() ? screen()->availableGeometry() : QRect(0, 0, 1366, 768);
    resize(std::min(metrics.averageCharWidth() * 215, screenRoom.width() * 19 / 20),
           std::min(metrics.height() * 40, screenRoom.height() * 9 / 10));
    below->setSizes({metrics.averageCharWidth() * 70, metrics.averageCharWidth() * 110});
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
    int again = -1;
    for (int i = 0; i < rows->size(); ++i)
        if ((*rows)[i].mount == selected) again = i;
    // New rows drop the selection without a word: let go of a filesystem that
    // is gone while it is still selected, so that its actions go with it.
    if (again < 0) table_->selectionModel()->clear();
    model_->setRows(*rows);
    if (rows->isEmpty()) {
        message_->setText("The disk tools maintain no filesystem on this machine.");
        message_->show();
    } else {
        message_->hide();
    }
    // The disks' health only where the engine read some.
    table_->setColumnHidden(DisksTableModel::Health, !model_->anyDisks());
    fitColumns();
    fitTableHeight();
    if (!rows->isEmpty()) table_->selectRow(std::max(again, 0));
    emit refreshed();
}

void DisksWindow::selectionChanged() {
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    const bool valid = row >= 0 && row < model_->rows().size();
    mapPane_->showFilesystem(valid ? &model_->rows()[row] : nullptr);
    details_->showRow(*model_, valid ? row : -1);
    rowActions_->setFilesystem(valid ? model_->rows()[row].mount : QString(),
                               valid ? model_->rows()[row].uuid : QString());
}

// Each column as wide as its words while they fit; when they do not, the
// widest are cut to one common width, so that the room goes to the columns
// that need it and a wider window shows more of every cut one.
void DisksWindow::fitColumns() {
    if (fitting_) return;
    fitting_ = true;
    QHeaderView* header = table_->horizontalHeader();
    header->setStretchLastSection(false);
    QList<int> columns, wanted;
    for (int column = 0; column < DisksTableModel::ColumnCount; ++column) {
        if (table_->isColumnHidden(column)) continue;
        columns << column;
        if (column == DisksTableModel::Verdict) {
            // It wraps at whatever width it has: it asks for its longest line, up to a short one.
            int widest = header->sectionSizeHint(column);
            const QFontMetrics metrics = table_->fontMetrics();
            const int icon = table_->style()->pixelMetric(QStyle::PM_SmallIconSize) + metrics.averageCharWidth() * 3;
            for (int row = 0; row < model_->rowCount(); ++row)
                widest = std::max(widest, metrics.horizontalAdvance(model_->text(row, column)) + icon);
            wanted << std::min(widest, metrics.averageCharWidth() * kVerdictChars);
            continue;
        }
        table_->resizeColumnToContents(column);
        wanted << table_->columnWidth(column);
    }
    const int room = table_->viewport()->width();
    int total = 0;
    for (int width : wanted) total += width;
    int cap = total;
    if (total > room) {
        // One width for the widest columns, at which all fit the room, never under ten characters.
        QList<int> sorted = wanted;
        std::sort(sorted.begin(), sorted.end());
        int below = 0;
        cap = fontMetrics().averageCharWidth() * 10;
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            const int left = int(sorted.size() - i);
            const int even = (room - below) / left;
            if (even <= sorted[i]) {
                cap = std::max(cap, even);
                break;
            }
            below += sorted[i];
        }
    }
    for (qsizetype i = 0; i < columns.size(); ++i) table_->setColumnWidth(columns[i], std::min(wanted[i], cap));
    header->setStretchLastSection(true);
    // A wrapped verdict takes the lines it needs at its new width.
    table_->resizeRowsToContents();
    fitting_ = false;
}

// The table as tall as its rows, up to a dozen; the details and the pictures take the rest.
void DisksWindow::fitTableHeight() {
    int rowsHeight = 0;
    for (int i = 0; i < std::min<int>(int(model_->rowCount()), 12); ++i) rowsHeight += table_->rowHeight(i);
    const int least = fontMetrics().height() * 2 * 3;
    const int tableHeight = table_->horizontalHeader()->height() + std::max(rowsHeight, least) +
                            2 * table_->frameWidth() + table_->horizontalScrollBar()->sizeHint().height();
    const int total = splitter_->height() > 0 ? splitter_->height() : height();
    splitter_->setSizes({tableHeight, std::max(total - tableHeight, fontMetrics().height() * 10)});
}

void DisksWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once the columns have their widths, the wrapped verdicts their lines.
    if (!shownOnce_) QTimer::singleShot(0, this, [this] { fitTableHeight(); });
    shownOnce_ = true;
}

bool DisksWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only a new width changes what fits.
    if (watched == table_->viewport() && event->type() == QEvent::Resize &&
        static_cast<QResizeEvent*>(event)->oldSize().width() != table_->viewport()->width())
        fitColumns();
    return QWidget::eventFilter(watched, event);
}

void DisksWindow::start(DisksJob job, const QString& uuid) {
    if (jobRunning_) return;
    QString error;
    auto ended = [this](const QString& unfollowed) {
        setJobRunning(false);
        if (unfollowed.isEmpty()) return refresh();
        // Not taken as running: the table follows its results as they are kept.
        message_->setText("The job was started, but this window cannot follow it to its end (" + unfollowed +
                          "); the table shows what it did once it has kept its results.");
        message_->show();
    };
    // Running from here on: a job that cannot be followed says so at once.
    setJobRunning(true);
    const bool started =
        uuid.isEmpty() ? services_.startJob(job, ended, error) : services_.startJobFor(job, uuid, ended, error);
    if (!started) {
        setJobRunning(false);
        message_->setText("The job cannot be started: " + error);
        message_->show();
    }
}

void DisksWindow::setJobRunning(bool running) {
    jobRunning_ = running;
    check_->setEnabled(!running);
    optimise_->setEnabled(!running);
    rowActions_->setJobRunning(running);
}
