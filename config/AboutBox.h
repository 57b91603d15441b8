#pragma once

#include "Services.h"

#include <QWidget>

class ClickableImage;
class QLabel;
class QPushButton;

// The About box: a sentence about the programs, a picture and an OK button.
// Modeless and without an owner; only its OK button closes it. The box and its
// controls keep the names they have always had.
class AboutBox : public QWidget {
public:
    explicit AboutBox(Services& services);

    void Form_Load();
    // Unloads the box: it closes and is discarded.
    void btn_Ok_Click();
    void Image1_Click();

    bool isUnloaded() const { return unloaded_; }

    QPushButton* btn_OK;
    QLabel* Label1;
    ClickableImage* Image1;
    // Kept where they always stood, with their fonts; nothing ever gives them text.
    QLabel* lbl_Info;
    QLabel* lbl_InfoValues;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Services& svc_;
    bool unloaded_ = false;
};
