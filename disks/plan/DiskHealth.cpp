/*
 * Judges a disk's health by weighing a fresh reading against the record kept from an earlier
 * check. judgeHealth returns an outcome, a text and a new record, plus a finding when there is a
 * problem. The record carries the counts, signs and dates that a later call needs to tell new,
 * grown and unchanged problems apart; nothing is stored here, so the caller has to keep it between
 * checks. failingDiskReason reads such records back and gives the reason for leaving a filesystem
 * alone.
 */
#include "plan/DiskHealth.h"

#include "model/Words.h"

#include <algorithm>
#include <array>

namespace disks {

namespace {

struct CountWords {
    const char* name;
    const char* one;
    const char* many;
    const char* shortly;  // after another sector count: "24 pending"; null: not a sector count
};

constexpr std::array kCountWords = {
    CountWords{"reallocated", "reallocated sector", "reallocated sectors", "reallocated"},
    CountWords{"pending", "pending sector", "pending sectors", "pending"},
    CountWords{"uncorrectable", "uncorrectable sector", "uncorrectable sectors", "uncorrectable"},
    CountWords{"reported-uncorrectable", "reported uncorrectable error", "reported uncorrectable errors", nullptr},
    CountWords{"grown-defects", "grown defect", "grown defects", nullptr},
    CountWords{"media-errors", "media error", "media errors", nullptr},
};

const CountWords& wordsOf(const std::string& name) {
    for (const CountWords& words : kCountWords)
        if (name == words.name) return words;
    return kCountWords[0];
}

std::string counted(const std::string& name, std::uint64_t count) {
    const CountWords& words = wordsOf(name);
    return plural(count, words.one, words.many);
}

constexpr std::array<const char*, 5> kCriticalWarningBits = {"spare space below its threshold",
                                                             "temperature beyond its limits", "reliability degraded",
                                                             "media made read-only", "volatile memory backup failed"};

// Names each known bit that is set: 5 has bits 0 and 2 and gives "spare space below its threshold,
// reliability degraded". With no known bit set, the number itself is told, as in "bits 32".
std::string criticalWarningWords(std::uint64_t bits) {
    std::string words;
    for (std::size_t bit = 0; bit < kCriticalWarningBits.size(); ++bit)
        if (bits & (1u << bit)) words += (words.empty() ? "" : ", ") + std::string(kCriticalWarningBits[bit]);
    return words.empty() ? "bits " + std::to_string(bits) : words;
}

// The device name is left out of the comparison, as the kernel may give the same disk another one
// at the next boot.
bool sameDisk(const SmartReading& reading, const DiskRecord& previous) {
    return reading.model == previous.model && reading.serial == previous.serial;
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : between) + part;
    return out;
}

}  // namespace

std::string diskTarget(const std::string& device, const std::string& model) {
    return device + (model.empty() ? std::string() : " (" + model + ")");
}

HealthVerdict judgeHealth(const SmartReading& reading, const std::string& device, const std::optional<DiskRecord>& kept,
                          std::time_t now) {
    HealthVerdict verdict;
    DiskRecord& record = verdict.record;
    record.device = device;
    record.model = reading.model;
    record.serial = reading.serial;
    record.health = reading.health;
    record.checked = now;
    record.selfTest = reading.selfTest;
    // A record of another disk is not compared with, so a replacement's counts are not measured
    // against its predecessor's.
    const DiskRecord* previous = kept && sameDisk(reading, *kept) ? &*kept : nullptr;
    if (previous) record.selfTestAsked = previous->selfTestAsked;

    if (reading.health == DiskHealth::NotRead) {
        // Without smartmontools the disk's health is simply not read, as the
        // package only recommends it; a smartctl that fails to answer is a step that failed.
        const bool missing = reading.notReadCause == NotReadCause::NotInstalled;
        verdict.outcome = missing ? Outcome::Skipped : Outcome::Failed;
        verdict.text = "health not read: " + reading.notReadWhy;
        // This asks for kept, not previous: the old record is carried on without comparing model
        // and serial, while the verdict's text still says that the health was not read.
        if (kept) {
            // Nothing new was read: what the last check found still stands, in its words.
            record = *kept;
            // Only the device name is brought up to date. The checked date stays that of the last
            // real reading, which later "since" texts rely on.
            record.device = device;
        } else {
            record.health = DiskHealth::NotRead;
            record.summary = verdict.text;
        }
        return verdict;
    }
    if (reading.health == DiskHealth::NotReported) {
        verdict.outcome = Outcome::Skipped;
        verdict.text = record.summary = "health not reported by this disk";
        return verdict;
    }
    if (reading.health == DiskHealth::Ok) {
        verdict.outcome = Outcome::Done;
        verdict.text = record.summary = "no problem in the disk's own health record";
        // These counts are no base for a later comparison: only a record with a problem is one, so
        // a problem found next is told in full as new.
        for (const auto& [name, count] : reading.counts) record.counts[name] = count;
        return verdict;
    }

    // A problem: each sign in words, each count weighed against the last check's.
    const bool wasProblem = previous && previous->health == DiskHealth::Problem;
    std::vector<std::string> parts;
    bool grown = false, allPlain = true, sectorsNamed = false;
    if (reading.verdictFailing) {
        record.signs.push_back("verdict");
        parts.push_back("the disk's own overall verdict is failing");
    }
    for (const std::string& name : reading.prefailureAtThreshold) {
        record.signs.push_back("prefailure:" + name);
        parts.push_back("prefailure attribute " + oneLine(name) + " at or below its threshold");
    }
    for (const auto& [name, count] : reading.counts) {
        record.counts[name] = count;
        // Starts the date afresh; the branch for an equal count below puts the older date back.
        record.countSince[name] = now;
        // A zero is kept in the record but not told, and at the next check it does not serve as an
        // earlier count.
        if (count == 0) continue;
        std::optional<std::uint64_t> was;
        if (wasProblem)
            if (const auto found = previous->counts.find(name); found != previous->counts.end() && found->second > 0)
                was = found->second;
        // With 8 pending sectors before and 24 now, this tells "16 more pending sectors" since the
        // last check's date, "24 in all". Testing for less first keeps the unsigned subtraction
        // from wrapping.
        if (was && *was < count) {
            grown = true, allPlain = false;
            const CountWords& words = wordsOf(name);
            parts.push_back(std::to_string(count - *was) + " more " + (count - *was == 1 ? words.one : words.many) +
                            " since " + isoDate(previous->checked) + ", " + std::to_string(count) + " in all");
            continue;
        }
        if (was && *was == count) {
            // The date is handed on from record to record while the count stands still; without
            // one, the previous check's date stands in.
            const auto since = previous->countSince.find(name);
            const std::time_t from = since != previous->countSince.end() ? since->second : previous->checked;
            record.countSince[name] = from;
            allPlain = false;
            parts.push_back("still " + counted(name, count) + ", unchanged since " + isoDate(from));
            continue;
        }
        // New since the last check, or fewer than it found (a pending sector read
        // back, or remapped): told as it is now.
        if (wasProblem && !was) grown = true;
        // A fall from 24 to 8 comes here too: it is told as a plain "8 pending sectors" and does
        // not count as growth.
        const CountWords& words = wordsOf(name);
        // Only the first sector count is spelt out: 8 reallocated and 24 pending give "8
        // reallocated sectors, 24 pending".
        if (words.shortly && sectorsNamed)
            parts.push_back(std::to_string(count) + " " + words.shortly);
        else
            parts.push_back(counted(name, count));
        if (words.shortly) sectorsNamed = true;
    }
    if (reading.criticalWarning != 0) {
        record.signs.push_back("critical-warning");
        parts.push_back("critical warning: " + criticalWarningWords(reading.criticalWarning));
    }
    if (reading.percentageUsed && *reading.percentageUsed >= 100) {
        record.signs.push_back("worn-out");
        parts.push_back("its rated wear is used up (" + std::to_string(*reading.percentageUsed) + "% used)");
    }
    if (reading.selfTest == "failed") {
        record.signs.push_back("self-test");
        parts.push_back("its last self-test failed");
    }
    // A sign that the previous record lacks counts as growth even when every count stands still.
    if (wasProblem)
        for (const std::string& sign : record.signs)
            if (std::find(previous->signs.begin(), previous->signs.end(), sign) == previous->signs.end()) grown = true;

    // Counts and prefailure attributes alone call for a backup, not for a replacement.
    const bool replace = reading.verdictFailing || reading.selfTest == "failed" || reading.criticalWarning != 0 ||
                         reading.percentageUsed.value_or(0) >= 100;
    // "unchanged" also covers counts that fell and signs that went away, as only increases and new
    // signs set grown.
    record.change = !wasProblem ? "new" : grown ? "grown" : "unchanged";
    // The start date survives while one problem record follows another; a healthy check in between
    // makes the next problem start from now.
    record.problemSince = wasProblem && previous->problemSince ? *previous->problemSince : now;
    verdict.outcome = Outcome::ProblemFound;
    // Parts that compare with an earlier check may hold commas of their own, so one such part
    // switches the separator to semicolons.
    verdict.text = record.summary =
        joined(parts, allPlain ? ", " : "; ") + (replace ? "; back up now and replace the disk" : "; back up now");

    // The finding gives the same signs as pairs of name and value, so that they need not be read
    // out of the sentence; zero counts are left out.
    Finding finding;
    finding.kind = FindingKind::Health;
    finding.target = device;
    finding.step = kHealthStep;
    if (!record.model.empty()) finding.figures.emplace_back("model", record.model);
    if (!record.serial.empty()) finding.figures.emplace_back("serial", record.serial);
    if (reading.verdictFailing) finding.figures.emplace_back("verdict", "failing");
    if (!reading.prefailureAtThreshold.empty())
        finding.figures.emplace_back("prefailure", joined(reading.prefailureAtThreshold, ","));
    for (const auto& [name, count] : reading.counts)
        if (count > 0) finding.figures.emplace_back(name, std::to_string(count));
    if (reading.criticalWarning != 0)
        finding.figures.emplace_back("critical-warning", std::to_string(reading.criticalWarning));
    // Given at any value once it was read, while the worn-out sign needs 100 or more.
    if (reading.percentageUsed)
        finding.figures.emplace_back("percentage-used", std::to_string(*reading.percentageUsed));
    if (reading.selfTest == "failed") finding.figures.emplace_back("self-test", "failed");
    finding.figures.emplace_back("change", record.change);
    finding.figures.emplace_back("since", isoDate(*record.problemSince));
    verdict.finding = std::move(finding);
    return verdict;
}

std::optional<std::string> failingDiskReason(const Filesystem& filesystem) {
    // The first disk with a problem is enough; further ones under the same filesystem are not
    // named.
    for (const DiskRecord& disk : filesystem.diskRecords)
        if (disk.health == DiskHealth::Problem) return failingDiskWords(disk.device, disk.summary);
    return std::nullopt;
}

std::string failingDiskWords(const std::string& device, const std::string& summary) {
    return "the disk " + escapeTarget(device) + " under it reports a health problem (" + oneLine(summary) +
           "); left alone, as moving data on a failing disk wears it further";
}

}  // namespace disks
