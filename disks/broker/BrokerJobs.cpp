#include "broker/BrokerJobs.h"

#include "DiskJobs.h"
#include "model/FilesystemUuid.h"

namespace broker {

namespace {

QString text(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

}  // namespace

QStringList jobNames() {
    QStringList names;
    for (const disk_jobs::DiskJob& job : disk_jobs::kDiskJobs) names << text(job.job);
    return names;
}

std::optional<QString> unitForJob(const QString& job) {
    // Compared whole against the fixed list: a caller's text never becomes part
    // of a unit name unless it is one of these.
    for (const disk_jobs::DiskJob& known : disk_jobs::kDiskJobs)
        if (job == text(known.job)) return text(known.unit);
    return std::nullopt;
}

std::optional<QString> filesystemUuid(const QString& text) {
    // Converted to UTF-8 whole: a character outside ASCII becomes bytes of 0x80
    // and above, which are neither hex digits nor dashes.
    const std::string bytes = text.toStdString();
    if (!disks::isFilesystemUuid(bytes)) return std::nullopt;
    return QString::fromStdString(disks::canonicalUuid(bytes));
}

std::optional<QString> unitForJob(const QString& job, const QString& uuid) {
    const std::optional<QString> canonical = filesystemUuid(uuid);
    if (!canonical) return std::nullopt;
    for (const disk_jobs::DiskJob& known : disk_jobs::kDiskJobs)
        if (job == text(known.job))
            return QString::fromStdString(disk_jobs::instanceUnit(known, canonical->toStdString()));
    return std::nullopt;
}

}  // namespace broker
