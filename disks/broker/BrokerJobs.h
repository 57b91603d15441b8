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

// The caller's text as blkid spells the filesystem UUID it names (lower case
// for the 36-character form, upper case for vfat's ABCD-1234), when it is in
// one of those forms; nothing otherwise. The one check of a caller's UUID:
// only its answer becomes part of a unit name or of the journal.
std::optional<QString> filesystemUuid(const QString& text);

// The same job for one filesystem: "check", UUID -> "tidewick-check@UUID.service",
// the UUID in its one spelling, so that one filesystem is one unit whatever
// letter case the caller wrote; nothing for any other job name or a text that
// is no UUID (filesystemUuid).
std::optional<QString> unitForJob(const QString& job, const QString& uuid);

}  // namespace broker
