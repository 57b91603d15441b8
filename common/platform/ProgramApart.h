#pragma once

// The one way the Qt programs start another program that they do not wait
// for: the window its stand-ins, the notifier the window, the configurator
// the text viewer. Each is started through the disk tools' child starter,
// with a session of its own (so that it outlives its starter, its terminal
// and its group), an empty standard input and nothing else of the caller's
// open, and it can be followed to its end by its process handle, never by
// a PID that could be another's by then.

#include "base/ChildProcess.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

struct ProgramApart {
    QString program;  // a full path
    QStringList arguments;
    QString folder;      // its working folder; empty: the caller's
    bool quiet = false;  // its output and errors to /dev/null instead of the caller's own
};

// Started, or not with why in startError().
disks::Child startApart(const ProgramApart& what);

// Calls `ended` from the event loop once the process of `handle` has ended,
// reaping it when it is a child of the caller's. False when `handle` is
// invalid: there is nothing to follow, and `ended` is never called. Following
// ends, without a call, when `context` goes.
bool followToEnd(disks::UniqueFd handle, QObject* context, std::function<void(const disks::ChildEnd&)> ended);
