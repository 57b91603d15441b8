#include "UnitChoice.h"

#include "DiskJobs.h"

namespace {

// The jobs the stand-ins ask for, each with a unit of its own.
constexpr const char* kCheck = "check";
constexpr const char* kFilesOnly = "defrag-files";
constexpr const char* kFreeSpaceOnly = "defrag-freespace";
constexpr const char* kFull = "defrag-full";
static_assert(disk_jobs::findJob(kCheck) && disk_jobs::findJob(kFilesOnly) && disk_jobs::findJob(kFreeSpaceOnly) &&
                  disk_jobs::findJob(kFull),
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
    return {text(job.job), text(job.unit), text(job.reportFile)};
}
