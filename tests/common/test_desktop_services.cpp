// The real desktop services: pointer, message boxes, the instance lock.
#include "TempEnvironment.h"
#include "TestHelpers.h"
#include "platform/DesktopServices.h"
#include "platform/InstanceLock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProxyStyle>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A copy of what a message box showed, taken while it was open. The tests compare it after
// Show_Message has returned, when the box can no longer be asked.
struct BoxSeen {
    QString title;
    QString text;
    QString defaultButton;
    QStringList buttons;
    Qt::TextFormat format = Qt::AutoText;
    // Set only when the box was answered by a key. It stays false for a box answered by clicking a
    // button.
    bool closedByKey = false;
};

// Answers the next message box with `key` (or clicks the button captioned
// `button`) and tells what it looked like.
void answerNextBox(BoxSeen& seen, Qt::Key key, const QString& button = QString()) {
    // The timer needs a running event loop, and that is the one the modal box starts, so this must
    // be called before the blocking call. `seen` is held by reference and must outlive the box.
    // The key and caption are copied because this function has returned by then.
    QTimer::singleShot(0, [&seen, key, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.format = box->textFormat();
        // Captions are compared without their access-key mark, so "&Yes" counts as "Yes".
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text().remove('&') : QString();
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text().remove('&');
        // The order of buttons() can depend on the style, so captions are sorted: a question gives
        // "No", "Yes" wherever the buttons stand.
        seen.buttons.sort();
        // A caption takes precedence over the key. It must match a button exactly, or nothing is
        // clicked and the box stays open.
        if (!button.isEmpty()) {
            for (QAbstractButton* b : box->buttons())
                if (b->text().remove('&') == button) b->click();
        } else {
            QTest::keyClick(box, key);
            // An access letter clicks its button after a short show of the press.
            seen.closedByKey = QTest::qWaitFor([box] { return !box->isVisible(); }, 2000);
            if (!seen.closedByKey) box->done(0);  // a box the key left open must not hang the test
        }
    });
}

// A desktop whose dialogs lay their buttons out in `layout`.
class ButtonLayoutStyle : public QProxyStyle {
public:
    // Fusion is the base for each layout, so nothing but the button order differs between rows.
    explicit ButtonLayoutStyle(int layout) : QProxyStyle("Fusion"), layout_(layout) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // QDialogButtonBox asks the style for this hint when it arranges its buttons. Other hints
        // go on to Fusion.
        if (hint == SH_DialogButtonLayout) return layout_;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    int layout_;
};

// The store's failure box, which the services show before the program ends.
class StoreFailureBox : public DesktopServices {
public:
    using DesktopServices::DesktopServices;
    using DesktopServices::reportStoreFailure;
};

}  // namespace

// QTest calls the slots in the order declared, on one object, so files made under env_ by one test
// are still there for the next.
class TestDesktopServices : public QObject {
    Q_OBJECT
private slots:
    void pointerIsAStateNotAStack();
    void messageBoxes();
    void messagesArePlainText();
    void yesNoInOneOrderOnEveryDesktop_data();
    void yesNoInOneOrderOnEveryDesktop();
    void unseenMessagesAreNoAnswer();
    void priorInstance();
    void lockNotInherited();
    void lockFolderWithoutRuntimeDir();

private:
    TempEnvironment env_;
};

void TestDesktopServices::pointerIsAStateNotAStack() {
    DesktopServices services("TidewickConfig", "Tidewick Config");
    services.Set_Pointer(Pointer::Busy);
    // overrideCursor() is null when no cursor is set. QVERIFY leaves the test then, before the
    // next line uses the pointer.
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Qt keeps override cursors on a stack. If each Busy pushed one, the single Normal below would
    // remove one of two and the check after it would fail.
    services.Set_Pointer(Pointer::Busy);
    services.Set_Pointer(Pointer::Normal);
    QVERIFY(!QGuiApplication::overrideCursor());
    // A second Normal has nothing to undo and must be harmless.
    services.Set_Pointer(Pointer::Normal);
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestDesktopServices::messageBoxes() {
    DesktopServices services("TidewickConfig", "Tidewick Config");
    // Off, so that the boxes really open on the offscreen platform and answerNextBox can reply.
    // unseenMessagesAreNoAnswer covers the case where this is not called.
    services.setAnswerUnseenMessages(false);

    BoxSeen ok;
    answerNextBox(ok, Qt::Key_Return);
    QCOMPARE(services.Show_Message("So...? What'cha looking at??", MessageButtons::OkOnly), MessageAnswer::Ok);
    QCOMPARE(ok.title, QString("Tidewick Config"));
    QCOMPARE(ok.text, QString("So...? What'cha looking at??"));
    QCOMPARE(ok.buttons, QStringList{"OK"});

    BoxSeen enter;
    answerNextBox(enter, Qt::Key_Return);
    // An empty title falls back to the title given to the constructor. Return presses the default
    // button, which is No.
    QCOMPARE(services.Show_Message("Consolidate?(Y/n)", MessageButtons::YesNoDefaultNo, ""), MessageAnswer::No);
    QCOMPARE(enter.title, QString("Tidewick Config"));
    QCOMPARE(enter.defaultButton, QString("No"));
    QCOMPARE(enter.buttons, (QStringList{"No", "Yes"}));

    BoxSeen escape;
    answerNextBox(escape, Qt::Key_Escape);
    QCOMPARE(services.Show_Message("Consolidate?(Y/n)", MessageButtons::YesNoDefaultNo, ""), MessageAnswer::No);
    // answerNextBox ends a box that ignored its key, so the answer alone would not prove that
    // Escape closed it.
    QVERIFY(escape.closedByKey);

    BoxSeen letter;
    // The bare letter, without Alt, has to pick Yes although No is the default.
    answerNextBox(letter, Qt::Key_Y);
    QCOMPARE(services.Show_Message("Consolidate?(Y/n)", MessageButtons::YesNoDefaultNo, ""), MessageAnswer::Yes);

    BoxSeen yes;
    // The key is a filler here, since a caption is given.
    answerNextBox(yes, Qt::Key_unknown, "Yes");
    QCOMPARE(services.Show_Message("Consolidate?", MessageButtons::YesNoDefaultNo, "Own title"), MessageAnswer::Yes);
    QCOMPARE(yes.title, QString("Own title"));
}

void TestDesktopServices::messagesArePlainText() {
    DesktopServices services("Tidewick", "Tidewick");
    services.setAnswerUnseenMessages(false);
    // A script's words, a path: never markup, whatever they look like.
    const QString text = "Done with <b>C:\\Windows</b> & <a href='x'>more</a>";
    BoxSeen message;
    answerNextBox(message, Qt::Key_Return);
    QCOMPARE(services.Show_Message(text, MessageButtons::OkOnly), MessageAnswer::Ok);
    QCOMPARE(message.text, text);
    // text() returns the string as it was set, whatever the format, so the comparison above cannot
    // tell whether markup would be rendered. The format has to be checked too.
    QCOMPARE(message.format, Qt::PlainText);
    BoxSeen question;
    answerNextBox(question, Qt::Key_Return);
    QCOMPARE(services.Show_Message(text, MessageButtons::YesNoDefaultNo), MessageAnswer::No);
    QCOMPARE(question.format, Qt::PlainText);

    StoreFailureBox failing("Tidewick", "Tidewick");
    failing.setAnswerUnseenMessages(false);
    BoxSeen failure;
    answerNextBox(failure, Qt::Key_Return);
    failing.reportStoreFailure("The settings cannot be kept in <i>/home/a&b</i>");
    QCOMPARE(failure.title, QString("Tidewick"));
    QCOMPARE(failure.text, QString("The settings cannot be kept in <i>/home/a&b</i>"));
    QCOMPARE(failure.format, Qt::PlainText);
    QCOMPARE(failure.buttons, QStringList{"OK"});
}

// Each row is a button layout that a desktop's style may ask for. The test below runs once for
// each.
void TestDesktopServices::yesNoInOneOrderOnEveryDesktop_data() {
    QTest::addColumn<int>("layout");
    QTest::newRow("Windows") << int(QDialogButtonBox::WinLayout);
    QTest::newRow("macOS") << int(QDialogButtonBox::MacLayout);
    QTest::newRow("KDE") << int(QDialogButtonBox::KdeLayout);
    QTest::newRow("GNOME") << int(QDialogButtonBox::GnomeLayout);
    QTest::newRow("Android") << int(QDialogButtonBox::AndroidLayout);
}

void TestDesktopServices::yesNoInOneOrderOnEveryDesktop() {
    QFETCH(int, layout);
    // The application takes ownership of the style. It must be in place before the box is built.
    QApplication::setStyle(new ButtonLayoutStyle(layout));
    DesktopServices services("Tidewick", "Tidewick");
    services.setAnswerUnseenMessages(false);

    QStringList leftToRight;
    QString defaultButton;
    // answerNextBox sorts captions by name, so this test reads the box itself to learn where the
    // buttons stand.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        QList<QAbstractButton*> buttons = box->buttons();
        // Sorted by screen position: Yes at x = 100 and No at x = 200 give "Yes", "No".
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
        });
        for (QAbstractButton* button : buttons) leftToRight << button->text().remove('&');
        defaultButton = box->defaultButton() ? box->defaultButton()->text().remove('&') : QString();
        QTest::keyClick(box, Qt::Key_Return);
    });
    const int answer = services.Show_Message("Consolidate?(Y/n)", MessageButtons::YesNoDefaultNo, "");
    // Restored before the checks, because a failing QCOMPARE returns at once and would leave this
    // layout on for later tests.
    QApplication::setStyle("Fusion");
    QCOMPARE(leftToRight, (QStringList{"Yes", "No"}));
    QCOMPARE(defaultButton, QString("No"));
    QCOMPARE(answer, MessageAnswer::No);
}

void TestDesktopServices::unseenMessagesAreNoAnswer() {
    DesktopServices services("Tidewick", "Tidewick");
    // A precondition: on a visible display the boxes below would open and wait.
    QCOMPARE(QGuiApplication::platformName(), QString("offscreen"));
    // Nothing answers here: a box that waited would hang the test. Nobody
    // chose a button, so neither box gives one.
    const int noAnswer = 0;
    QCOMPARE(services.Show_Message("Consolidate?(Y/n)", MessageButtons::YesNoDefaultNo, ""), noAnswer);
    QCOMPARE(services.Show_Message("Thank you!", MessageButtons::OkOnly), noAnswer);
}

void TestDesktopServices::priorInstance() {
    const QString lockPath = env_.configHome() + "/Tidewick/TidewickConfig.lock";
    // flock creates a missing lock file but not its folder.
    QVERIFY(QDir().mkpath(env_.configHome() + "/Tidewick"));
    QProcess holder;
    holder.start("flock", {"--close", lockPath, "sleep", "30"});  // only flock itself holds it
    QVERIFY(holder.waitForStarted());
    // flock takes the lock, then starts sleep, whose copy of the lock's descriptor is closed only as it runs:
    // until then a kill of flock alone would leave the lock held. Both are waited for, on a loaded machine long.
    QTRY_VERIFY_WITH_TIMEOUT(lockHeld(lockPath), 30000);
    QByteArray sleeper;
    // Reads the child's id from /proc, then its command line. Between fork and exec the child
    // still shows flock's command line, so "sleep" at the start means that exec has happened.
    auto sleepRuns = [&] {
        QFile children(QString("/proc/%1/task/%1/children").arg(holder.processId()));
        sleeper = children.open(QIODevice::ReadOnly) ? children.readAll().trimmed() : QByteArray();
        QFile command("/proc/" + sleeper + "/cmdline");
        return !sleeper.isEmpty() && command.open(QIODevice::ReadOnly) && command.readAll().startsWith("sleep");
    };
    QTRY_VERIFY_WITH_TIMEOUT(sleepRuns(), 30000);
    // Killing flock does not end sleep, so the guard does, even when a check returns early. It is
    // made only after sleepRuns() succeeded: an empty id would become 0, and kill(0) signals the
    // caller's whole process group.
    auto endSleeper = qScopeGuard([&] { ::kill(pid_t(sleeper.toInt()), SIGKILL); });
    QVERIFY(DesktopServices("TidewickConfig", "Tidewick Config").Prior_Instance_Running());
    // The runner's lock is its own.
    QVERIFY(!DesktopServices("Tidewick", "Tidewick").Prior_Instance_Running());

    // A killed holder leaves nothing behind that blocks the next start.
    holder.kill();
    QVERIFY(holder.waitForFinished());
    // Kept in a variable because the lock must still be held when the second object asks below.
    DesktopServices first("TidewickConfig", "Tidewick Config");
    QVERIFY(!first.Prior_Instance_Running());
    QVERIFY(!first.Prior_Instance_Running());  // asking again changes nothing
    // A second object in the same process must count as another instance too.
    QVERIFY(DesktopServices("TidewickConfig", "Tidewick Config").Prior_Instance_Running());
    QVERIFY(lockHeld(lockPath));
}

void TestDesktopServices::lockNotInherited() {
    InstanceLock lock("Inherited");
    // Asking also takes the lock when it is free, so from here on this object holds it.
    QVERIFY(!lock.heldElsewhere());
    // A started program must not keep the lock alive: it sees no lock file open.
    QProcess child;
    // /proc/self is the ls process itself, so the listing shows the files that a started program
    // has inherited.
    child.start("sh", {"-c", "ls -l /proc/self/fd/"});
    QVERIFY(child.waitForFinished());
    QVERIFY(!child.readAllStandardOutput().contains("Inherited.lock"));
}

void TestDesktopServices::lockFolderWithoutRuntimeDir() {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(InstanceLock::lockFolder(), env_.configHome() + "/Tidewick");
    {
        // The inner scope ends the lock before the variable is restored.
        InstanceLock lock("Fallback");
        QVERIFY(!lock.heldElsewhere());
        QVERIFY(lockHeld(env_.configHome() + "/Tidewick/Fallback.lock"));
    }
    qputenv("XDG_RUNTIME_DIR", saved);
}

QTEST_MAIN(TestDesktopServices)
#include "test_desktop_services.moc"
