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

bool isUuidArgument(const QString& uuid) {
    // Checked on the UTF-16 text, so that no character outside ASCII can pass
    // for one inside it once converted.
    if (uuid.size() != 36 && uuid.size() != 9) return false;
    for (const QChar c : uuid)
        if (c.unicode() > 0x7f) return false;
    return disks::isFilesystemUuid(uuid.toLatin1().toStdString());
}

std::optional<QString> unitForJob(const QString& job, const QString& uuid) {
    if (!isUuidArgument(uuid)) return std::nullopt;
    for (const disk_jobs::DiskJob& known : disk_jobs::kDiskJobs)
        if (job == text(known.job)) return QString::fromStdString(disk_jobs::instanceUnit(known, uuid.toStdString()));
    return std::nullopt;
}

}  // namespace broker
