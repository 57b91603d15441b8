#pragma once

// What a check last read of one disk's own health record, kept per disk in
// the state folder (disk-<name>.health) for the next check, `status` and the
// windows. Any user may read it: figures, the model and the serial only.

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace disks {

// ok: the disk's own record shows no problem; problem: it shows one;
// not-reported: the disk gives no health record (loop devices, virtual disks,
// most USB sticks), which is never taken for good health; not-read: smartctl
// could not be run or its answer could not be read.
enum class DiskHealth { Ok, Problem, NotReported, NotRead };

// "ok", "problem", "not-reported", "not-read".
std::string diskHealthWord(DiskHealth health);
std::optional<DiskHealth> diskHealthOf(const std::string& word);

struct DiskRecord {
    std::string device;  // "/dev/sda"
    std::string model, serial;
    DiskHealth health = DiskHealth::NotRead;
    std::string summary;  // the words of its line: "3120 reallocated sectors, 24 pending; back up now"
    // The counts a problem is made of, by their names in findings ("reallocated",
    // "pending", "media-errors" ...), with when each was first seen at its
    // present value: a count that stays is "unchanged since" then.
    std::map<std::string, std::uint64_t> counts;
    std::map<std::string, std::time_t> countSince;
    // Every other sign of a problem it showed ("verdict", "prefailure:NAME",
    // "critical-warning", "worn-out", "self-test"): one not shown before makes the problem grown.
    std::vector<std::string> signs;
    std::optional<std::time_t> problemSince;   // when a check first found the problem that goes on
    std::string change;                        // the problem: "new", "grown" or "unchanged"; empty when none
    std::time_t checked = 0;                   // when a check last read it
    std::optional<std::time_t> selfTestAsked;  // when a check last asked it for its self-test
    std::string selfTest;                      // its last self-test: "passed", "failed", "running"; empty: none known

    bool operator==(const DiskRecord&) const = default;
};

}  // namespace disks
