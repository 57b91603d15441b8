#pragma once

#include "model/Model.h"

#include <QString>

namespace standin {

// The system unit that does a stand-in's job, and the report file its engine
// writes. Each unit runs one fixed command line: nothing of the user's reaches it.
struct UnitChoice {
    QString job;         // "check", as the broker names it
    QString unit;        // "tidewick-check.service", or for one filesystem "tidewick-check@UUID.service"
    QString reportFile;  // "check.log" or "check@UUID.log", in the service's runtime folder
    QString uuid;        // the one filesystem (the broker's StartFor); empty: every filesystem
};

// The job for every filesystem, or with one --only UUID=... its template's
// instance for that filesystem. A request with more than one --only has no
// unit: the service's units take one filesystem each (`manyFilesystems`).
UnitChoice unitFor(const disks::Request& request);
inline bool manyFilesystems(const disks::Request& request) { return request.only.size() > 1; }

// Where the units' engines write their reports (RuntimeDirectory=tidewick).
constexpr const char* ReportFolder = "/run/tidewick";

}  // namespace standin
