#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace broker {

// The jobs a user may ask for (the units disks/service makes), by the names
// the broker's callers use.
QStringList jobNames();

// "check" -> "tidewick-check.service"; nothing for any other name.
std::optional<QString> unitForJob(const QString& job);

}  // namespace broker
