#pragma once

#include <QProcess>
#include <QString>

// An X server of the test's own, on a free display number.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    bool ready() const { return !display_.isEmpty(); }
    QString display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};
