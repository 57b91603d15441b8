#pragma once

// The Tidewick Disks window: every filesystem the disk tools maintain in one
// table, the picture of the selected one's space, and the two jobs the runner
// starts, started the same way, for every filesystem or the selected one alone.

#include "window/DisksServices.h"
#include "window/DisksTableModel.h"

#include <QWidget>

class DetailsPane;
class MapPane;
class RowActions;
class QLabel;
class QPushButton;
class QTableView;

class DisksWindow : public QWidget {
    Q_OBJECT
public:
    // The verdict column's widest, in characters: it wraps within it.
    static constexpr int kVerdictChars = 30;

    explicit DisksWindow(DisksServices& services, QWidget* parent = nullptr);

    // Reads the status again; the selection stays on the same filesystem.
    void refresh();

    QTableView* table() const { return table_; }
    DisksTableModel* model() const { return model_; }
    MapPane* mapPane() const { return mapPane_; }
    DetailsPane* detailsPane() const { return details_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* optimiseButton() const { return optimise_; }
    QLabel* messageLabel() const { return message_; }
    RowActions* rowActions() const { return rowActions_; }

signals:
    void refreshed();

private:
    void showStatus(const QByteArray& json, const QString& error);
    void selectionChanged();
    void fitColumns();
    void fitTableHeight();
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // `uuid` empty: the job for every filesystem; else for that one.
    void start(DisksJob job, const QString& uuid = {});
    void setJobRunning(bool running);

    DisksServices& services_;
    DisksTableModel* model_;
    QTableView* table_;
    class QSplitter* splitter_;
    MapPane* mapPane_;
    DetailsPane* details_;
    QLabel* message_;
    QPushButton* check_;
    QPushButton* optimise_;
    RowActions* rowActions_;
    bool jobRunning_ = false;
    bool reading_ = false, readAgain_ = false;
    bool fitting_ = false;
    bool shownOnce_ = false;
};
