#pragma once

// What the window knows of the selected filesystem, whole: its verdict, what
// was found, what to do, what the next run will do, as short sentences, then
// the last check's and optimisation's own words and its disks' health. Plain
// text only: nothing in it is ever read as markup.

#include "window/DisksTableModel.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;

class DetailsPane : public QWidget {
    Q_OBJECT
public:
    explicit DetailsPane(QWidget* parent = nullptr);

    // Row `row` of `model`, or nothing selected when `row` is out of it.
    void showRow(const DisksTableModel& model, int row);

    QLabel* headline() const { return headline_; }
    QString text() const;

private:
    QLabel* headline_;
    QPlainTextEdit* body_;
};
