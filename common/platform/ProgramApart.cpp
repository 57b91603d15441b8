/*
 * Starts a program in a session of its own and, separately, watches a process handle from the Qt
 * event loop, reaping the process once the handle turns readable.
 */
#include "ProgramApart.h"

#include <QFile>
#include <QSocketNotifier>

#include <memory>

disks::Child startApart(const ProgramApart& what) {
    disks::ChildStart start;
    // The program's path also serves as argv[0], ahead of the arguments.
    start.program = QFile::encodeName(what.program).toStdString();
    start.argv.push_back(start.program);
    for (const QString& argument : what.arguments) start.argv.push_back(argument.toLocal8Bit().toStdString());
    start.folder = QFile::encodeName(what.folder).toStdString();
    const int out = what.quiet ? disks::kNullHandle : 1;
    const int err = what.quiet ? disks::kNullHandle : 2;
    start.handles = {{0, disks::kNullHandle}, {1, out}, {2, err}};
    start.ownSession = true;
    return disks::startChild(start);
}

bool followToEnd(disks::UniqueFd handle, QObject* context, std::function<void(const disks::ChildEnd&)> ended) {
    if (!handle) return false;
    // The lambda shares ownership, so the descriptor stays open while the notifier watches it and
    // is released with the connection when the notifier or its context goes.
    auto owned = std::make_shared<disks::UniqueFd>(std::move(handle));
    auto* notifier = new QSocketNotifier(owned->get(), QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, owned, ended = std::move(ended)] {
        // Readable: the process has ended, and stays so.
        notifier->setEnabled(false);
        // Deletion is deferred because this runs inside the notifier's own signal.
        notifier->deleteLater();
        const disks::ChildEnd end = disks::reapByHandle(owned->get(), true);
        if (ended) ended(end);
    });
    return true;
}
