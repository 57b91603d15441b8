#pragma once

#include "plan/Model.h"

#include <QString>

namespace standin {

// The system unit that does a stand-in's job, and the report file its engine
// writes. Each unit runs one fixed command line: nothing of the user's reaches it.
struct UnitChoice {
    QString job;         // "check", as the broker names it
    QString unit;        // "tidewick-check.service"
    QString reportFile;  // "check.log", in the service's runtime folder
};

UnitChoice unitFor(const disks::Request& request);

// Where the units' engines write their reports (RuntimeDirectory=tidewick).
constexpr const char* ReportFolder = "/run/tidewick";

}  // namespace standin
