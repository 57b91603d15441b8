/*
 * Runs dbusmock's logind on a private bus and reads reboot requests back from its call log.
 * Without a bus address nothing is started and ready_ stays false.
 */
#include "MockLogind.h"

#include "TempEnvironment.h"

MockLogind::MockLogind()
    : bus_(dir_.path(),
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>") {
    if (bus_.address().isEmpty()) return;
    logind_.setProcessEnvironment(bus_.environment());
    logind_.start("/usr/bin/python3", {"-m", "dbusmock", "--template", "logind", "-l", dir_.path() + "/calls.log"});
    ready_ = bus_.waitForName("org.freedesktop.login1", logind_);
}

MockLogind::~MockLogind() { endProcess(logind_); }

QStringList MockLogind::rebootCalls() const {
    QStringList calls;
    // The space before Reboot keeps out names such as CanReboot; section() then drops the first
    // field, turning "12.5 Reboot True" into "Reboot True".
    for (const QString& line : QString::fromUtf8(readFile(dir_.path() + "/calls.log")).split('\n'))
        if (line.contains(" Reboot ") || line.endsWith(" Reboot")) calls << line.section(' ', 1);
    return calls;
}
