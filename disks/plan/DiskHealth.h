#pragma once

// A disk's health as a check tells it: the reading of this check weighed
// against what the last check kept, so that a count that grew is told as
// grown ("12 more reallocated sectors since 2026-12-01") and one that stayed as
// unchanged, which is warned of once and not as new at every run.

#include "model/DiskRecord.h"
#include "wire/LineProtocol.h"
#include "model/Model.h"
#include "machine/SmartReading.h"

#include <ctime>
#include <optional>
#include <string>

namespace disks {

// The step name of a disk's health, in its line, events and findings.
inline constexpr const char* kHealthStep = "health";

struct HealthVerdict {
    Outcome outcome = Outcome::Failed;
    std::string text;                // the line's words in brackets
    DiskRecord record;               // what to keep for the next check
    std::optional<Finding> finding;  // for a problem: "@finding health DEVICE - health ..."
};

// `previous` is what the last check kept of the disk at `device`; it is
// weighed only when it is the same disk (the same model and serial).
HealthVerdict judgeHealth(const SmartReading& reading, const std::string& device,
                          const std::optional<DiskRecord>& previous, std::time_t now);

// The line's target for a disk: its device path, then its model in brackets
// when it gave one: "/dev/sda (TW Model 2000)"; the line escapes it as any target.
std::string diskTarget(const std::string& device, const std::string& model);

// Why the optimiser and a check's heavy steps leave a filesystem alone when a
// disk under it reports a problem; nothing when none does.
std::optional<std::string> failingDiskReason(const Filesystem& filesystem);
// The same words for the disk `device` whose health step said `summary`.
std::string failingDiskWords(const std::string& device, const std::string& summary);

}  // namespace disks
