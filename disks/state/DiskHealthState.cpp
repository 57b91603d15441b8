/*
 * Turns a disk's health record into "key = value" lines and back, and keeps it in a file named
 * after the disk's kernel name. Reading is lenient: a line it cannot use costs that line alone,
 * but a text without a device gives no record. A key added to formatDiskRecord needs its branch in
 * parseDiskRecord too, or it is lost on reading.
 */
#include "state/DiskHealthState.h"

#include "base/FileDescriptor.h"
#include "wire/LineProtocol.h"
#include "base/Numbers.h"
#include "state/StateFileNames.h"

#include <fcntl.h>
#include <sstream>

namespace disks {

namespace {

std::optional<std::time_t> timeOf(const std::string& value) { return parseDigits<std::time_t>(value); }

// A kernel name as sysfs gives one: "sda", "nvme0n1", "dm-3", "cciss!c0d0".
bool isSafeName(const std::string& name) {
    // With no "/" allowed and no leading dot, neither ".." nor "../x" gets through, so the file
    // stays directly in the state folder.
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    return name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.!") ==
           std::string::npos;
}

}  // namespace

std::string diskHealthPath(const std::string& stateDir, const std::string& kernelName) {
    if (stateDir.empty() || !isSafeName(kernelName)) return {};
    return stateDir + "/" + diskHealthFileName(kernelName);
}

std::string formatDiskRecord(const DiskRecord& record) {
    std::ostringstream out;
    out << "device = " << escapeTarget(record.device) << "\n";
    out << "model = " << escapeTarget(record.model) << "\n";
    out << "serial = " << escapeTarget(record.serial) << "\n";
    out << "health = " << diskHealthWord(record.health) << "\n";
    out << "summary = " << escapeTarget(record.summary) << "\n";
    for (const auto& [name, count] : record.counts) {
        out << "count " << name << " = " << count;
        // The time is optional: a count "errors" of 12 since 5000 becomes "count errors = 12
        // 5000", and without a time "count errors = 12".
        if (const auto since = record.countSince.find(name); since != record.countSince.end())
            out << " " << since->second;
        out << "\n";
    }
    for (const std::string& sign : record.signs) out << "sign = " << escapeTarget(sign) << "\n";
    if (record.problemSince) out << "problem-since = " << *record.problemSince << "\n";
    if (!record.change.empty()) out << "change = " << record.change << "\n";
    out << "checked = " << record.checked << "\n";
    if (record.selfTestAsked) out << "self-test-asked = " << *record.selfTestAsked << "\n";
    if (!record.selfTest.empty()) out << "self-test = " << record.selfTest << "\n";
    return out.str();
}

std::optional<DiskRecord> parseDiskRecord(const std::string& text) {
    DiskRecord record;
    bool hasDevice = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The first " = " splits the line, so a value may hold another: "model = A = B" gives the
        // key "model" and the value "A = B".
        const std::size_t equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 3);
        if (key == "device") {
            record.device = unescapeTarget(value);
            hasDevice = !record.device.empty();
        } else if (key == "model") {
            record.model = unescapeTarget(value);
        } else if (key == "serial") {
            record.serial = unescapeTarget(value);
        } else if (key == "health") {
            // A word diskHealthOf does not know leaves the health that a new record starts with.
            if (const auto health = diskHealthOf(value)) record.health = *health;
        } else if (key == "summary") {
            record.summary = unescapeTarget(value);
        } else if (key.rfind("count ", 0) == 0) {
            const std::string name = key.substr(6);
            const std::size_t blank = value.find(' ');
            // Without a blank, substr takes the whole value. An unreadable count drops the line
            // together with its time, while an unreadable time leaves the count in place.
            const auto count = parseDigits<std::uint64_t>(value.substr(0, blank));
            if (!count) continue;
            record.counts[name] = *count;
            if (blank != std::string::npos)
                if (const auto since = timeOf(value.substr(blank + 1))) record.countSince[name] = *since;
        } else if (key == "sign") {
            // Signs add up in the order of their lines, whereas a repeated "model" or "summary"
            // line replaces the earlier one.
            record.signs.push_back(unescapeTarget(value));
        } else if (key == "problem-since") {
            record.problemSince = timeOf(value);
        } else if (key == "change") {
            record.change = value;
        } else if (key == "checked") {
            // This time is not optional in the record, so an unreadable one becomes 0; the times
            // of the problem and the self-test are left empty instead.
            record.checked = timeOf(value).value_or(0);
        } else if (key == "self-test-asked") {
            record.selfTestAsked = timeOf(value);
        } else if (key == "self-test") {
            record.selfTest = value;
        }
    }
    if (!hasDevice) return std::nullopt;
    return record;
}

// The caller cannot tell an unusable name, an unreadable file and another device's record apart:
// each gives nothing. O_NOFOLLOW refuses a symbolic link in the file's place, and O_NONBLOCK keeps
// the open from waiting on a FIFO.
std::optional<DiskRecord> readDiskRecord(const std::string& stateDir, const std::string& kernelName,
                                         const std::string& device) {
    const std::string path = diskHealthPath(stateDir, kernelName);
    if (path.empty()) return std::nullopt;
    // A record that cannot be read is as none kept: the disk's next check
    // reads its health again and keeps it anew, and until then it is shown
    // as not read rather than as a health nobody can vouch for.
    const Result<std::string> text = readWholeFile(path, O_NOFOLLOW | O_NONBLOCK, 65536);
    if (!text) return std::nullopt;
    auto record = parseDiskRecord(*text);
    // A file that names another device is not this one's.
    if (record && record->device != device) return std::nullopt;
    return record;
}

Result<void> writeDiskRecord(const std::string& stateDir, const std::string& kernelName, const DiskRecord& record) {
    const std::string path = diskHealthPath(stateDir, kernelName);
    // No system call has failed here, so the error number is 0 and the text alone tells the cause.
    if (path.empty())
        return Failure{0, "no file name can be made of the disk " + escapeTarget(record.device) + "'s kernel name \"" +
                              escapeTarget(kernelName) + "\""};
    return replaceFile(path, {}, formatDiskRecord(record));
}

std::vector<DiskRecord> readDiskRecords(const std::string& stateDir, const std::vector<std::string>& devices,
                                        const std::map<std::string, std::string>& names) {
    // The result can be shorter than `devices`, so the two cannot be paired by index; the device
    // in each record tells whose it is.
    std::vector<DiskRecord> records;
    for (const std::string& device : devices)
        if (const auto name = names.find(device); name != names.end())
            if (auto record = readDiskRecord(stateDir, name->second, device)) records.push_back(std::move(*record));
    return records;
}

}  // namespace disks
