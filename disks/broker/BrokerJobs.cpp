#include "broker/BrokerJobs.h"

#include "DiskJobs.h"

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

}  // namespace broker
