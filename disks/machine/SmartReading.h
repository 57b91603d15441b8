#pragma once

// What smartctl's JSON answer (smartctl --json=c -a DEVICE) says of a disk's
// health, read field by field from the JSON and never from its text: ATA
// (with SAT and the USB bridges smartctl drives), SCSI and NVMe. The exit
// status smartctl gives is a bit mask of what it met, not a verdict: only its
// bit 1 (the device could not be opened, or gave no identity) says that
// nothing could be read; the health is judged from the JSON alone.

#include "model/DiskRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace disks {

// How the run of smartctl went, as the step saw it.
struct SmartctlAnswer {
    bool installed = true;  // smartctl was found in the system folders
    bool answered = true;   // it ended by itself within its bound
    // When it did not: why, in words ("smartctl ended by signal 9"); empty: it
    // gave no answer in time. `cutShort`: the run ended it, as it stopped.
    std::string unanswered;
    bool cutShort = false;
    int exitStatus = 0;  // its bit mask, when it ended by itself
    std::string output;  // its stdout: one JSON object
};

// Why a disk's health was not read.
enum class NotReadCause {
    None,          // it was read
    NotInstalled,  // smartmontools is not installed: the package only recommends it
    NoAnswer,      // smartctl gave no answer in time
    NotJson,       // its answer is not JSON that could be read
    NotOpened,     // smartctl could not open the device or read its identity (exit status bit 1)
};

struct SmartReading {
    DiskHealth health = DiskHealth::NotRead;
    NotReadCause notReadCause = NotReadCause::None;
    std::string notReadWhy;  // its words: "smartmontools is not installed" ...
    std::string model, serial;
    bool verdictFailing = false;                     // the drive's own overall verdict
    std::vector<std::string> prefailureAtThreshold;  // ATA attributes at or below their threshold, by name
    // The counts that tell of lost or failing sectors, by their names in
    // findings, each as the disk gives it (zero included).
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    std::uint64_t criticalWarning = 0;            // NVMe: its bits
    std::optional<std::uint64_t> percentageUsed;  // NVMe: of its rated wear
    std::string selfTest;                         // the last self-test: "passed", "failed", "running"; empty: none
    bool selfTestSupported = false;               // it takes a self-test (smartctl -t)
};

// The count names, in the order the words give them: "reallocated" (ATA 5),
// "pending" (197), "uncorrectable" (198, offline), "reported-uncorrectable"
// (187), "grown-defects" (SCSI), "media-errors" (NVMe).
const std::vector<std::string>& healthCountNames();

SmartReading readSmartctlAnswer(const SmartctlAnswer& answer);

}  // namespace disks
