#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// An X server of the test's own, on a free display number.
class Xvfb {
public:
    // The screen's size in pixels, "1024x768" unless a test needs more room.
    explicit Xvfb(const QString& screen = QStringLiteral("1024x768"));
    ~Xvfb();
    bool ready() const { return !display_.isEmpty(); }
    QString display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};

// xdotool on `display`; gives what it printed.
QString xdotool(const QString& display, const QStringList& arguments);

// Chooses a menu item by its access letters (`menuKey`, e.g. "alt+f", then
// `itemKey`) in `window` until `done` holds, at most five times: on a loaded
// machine the menu can open after the second key has gone, so the menu is
// closed and the keys given again, each time with more time between them.
bool chooseMenuItem(const QString& display, const QString& window, const QString& menuKey, const QString& itemKey,
                    const std::function<bool()>& done);
