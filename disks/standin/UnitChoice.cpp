#include "standin/UnitChoice.h"

#include "DiskJobs.h"

namespace standin {

namespace {

// The jobs the stand-ins ask for, each with a unit of its own.
constexpr const char* kCheck = "check";
constexpr const char* kFilesOnly = "defrag-files";
constexpr const char* kFreeSpaceOnly = "defrag-freespace";
constexpr const char* kFull = "defrag-full";
// By name, not by findJob's pointer: under the sanitizers a pointer compared
// with null is no longer a constant expression.
constexpr bool hasUnit(std::string_view name) {
    for (const disk_jobs::DiskJob& known : disk_jobs::kDiskJobs)
        if (known.job == name) return true;
    return false;
}
static_assert(hasUnit(kCheck) && hasUnit(kFilesOnly) && hasUnit(kFreeSpaceOnly) && hasUnit(kFull),
              "every job a stand-in asks for needs its unit in disks/service/CMakeLists.txt");

QString text(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

}  // namespace

UnitChoice unitFor(const disks::Request& request) {
    const char* name = kCheck;
    if (request.tool == disks::Tool::Optimise) {
        switch (request.mode) {
        case disks::OptimiseMode::FilesOnly: name = kFilesOnly; break;
        case disks::OptimiseMode::FreeSpaceOnly: name = kFreeSpaceOnly; break;
        case disks::OptimiseMode::Full: name = kFull; break;
        }
    }
    const disk_jobs::DiskJob& job = *disk_jobs::findJob(name);
    if (request.only.empty()) return {text(job.job), text(job.unit), text(job.reportFile), {}};
    // parseSwitches has checked the UUID's form and given it blkid's spelling.
    const std::string& uuid = request.only.front();
    return {text(job.job), QString::fromStdString(disk_jobs::instanceUnit(job, uuid)),
            QString::fromStdString(disk_jobs::instanceReportFile(job, uuid)), QString::fromStdString(uuid)};
}

}  // namespace standin
