#pragma once

#include "Services.h"

#include <QMainWindow>
#include <QPointer>

#include <initializer_list>
#include <utility>

class AboutBox;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class WrappingCheckBox;

// The configurator's window: check boxes that pick the runner's next run and
// switch its lasting options, a message label, a Close button and a File menu.
// The window, its controls and its handlers keep the names they have always had.
class restart : public QMainWindow {
public:
    explicit restart(Services& services);
    ~restart() override;

    // The configurator goes by three names, each for its own reader: Title, "Tidewick Config", is the program's
    // title, which its message boxes bear when they name none; "Tidewick Configuration" is the window's caption,
    // which the user sees; "TidewickConfig" is the program file's name, which also names its instance lock. None
    // of them names the store's application, which is "Tidewick" for both programs.
    static constexpr const char* Title = "Tidewick Config";

    // Start-up: refuses a second instance, then shows the stored options.
    void Form_Load();

    void Check1_Click();
    void Check2_Click();
    void Check3_Click();
    void Check4_Click();
    void Check5_Click();
    void Check6_Click();
    void Check7_Click();
    void Check8_Click();
    void Command4_Click();
    void exitme_Click();
    void readme_Click();
    void about_Click();
    void Form_QueryUnload();

    // The open About box, or nullptr.
    AboutBox* aboutBox() const;

    // Controls, by the names they have always had.
    WrappingCheckBox* Check1;
    WrappingCheckBox* Check2;
    WrappingCheckBox* Check3;
    WrappingCheckBox* Check4;
    WrappingCheckBox* Check5;
    WrappingCheckBox* Check6;
    WrappingCheckBox* Check7;
    WrappingCheckBox* Check8;
    QPushButton* Command2;
    QPushButton* Command3;
    QPushButton* Command4;
    QLabel* Label1;
    QMenu* file_;
    QAction* readme;
    QAction* about;
    QAction* exitme;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    using Setting = std::pair<const char*, const char*>;
    void OneTime_Choice(const WrappingCheckBox* box, std::initializer_list<Setting> settings);
    void Toggle_Option(bool checked, const char* key, const char* checkedValue, const char* clearedValue,
                       const char* checkedMessage, const char* clearedMessage);
    void Closing_Sequence();
    void buildControls(QWidget* client);
    void buildMenu();
    void applyWindowColours();

    Services& svc_;
    QPointer<AboutBox> aboutBox_;
};
