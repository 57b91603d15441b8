#include "UnitChoice.h"

UnitChoice unitFor(const disks::Request& request) {
    QString job = "check";
    if (request.tool == disks::Tool::Optimise) {
        switch (request.mode) {
        case disks::OptimiseMode::FilesOnly: job = "defrag-files"; break;
        case disks::OptimiseMode::FreeSpaceOnly: job = "defrag-freespace"; break;
        case disks::OptimiseMode::Full: job = "defrag-full"; break;
        }
    }
    return {job, "tidewick-" + job + ".service", job + ".log"};
}
