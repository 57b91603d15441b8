#pragma once

#include <QString>

// Asks systemd-logind on the system bus for a plain restart of the machine:
// Reboot(false), no interactive authentication, nothing forced; logind may
// refuse, and its inhibitors are honoured. Gives "" when logind accepted the
// request, else the reason it did not.
QString requestRestart();
