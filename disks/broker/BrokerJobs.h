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

// The same job for one filesystem: "check", UUID -> "tidewick-check@UUID.service";
// nothing for any other job name. `uuid` must be well formed (isUuidArgument).
std::optional<QString> unitForJob(const QString& job, const QString& uuid);

// Whether a caller's text is a filesystem UUID in the form blkid gives: 36
// hex digits and dashes, or vfat's ABCD-1234. Only such a text becomes part of
// a unit name.
bool isUuidArgument(const QString& uuid);

}  // namespace broker
