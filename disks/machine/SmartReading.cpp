#include "machine/SmartReading.h"

// smartctl's JSON is read with nlohmann's header-only parser (Debian's
// nlohmann-json3-dev): a kept JSON library, and no runtime dependency for an
// engine that starts as root with no Qt.
#include <nlohmann/json.hpp>

#include <array>

namespace disks {

namespace {

using Json = nlohmann::json;

// ATA attributes whose raw value counts sectors or errors, by their number.
struct CountedAttribute {
    int id;
    const char* name;
};
constexpr std::array kCountedAttributes = {
    CountedAttribute{5, "reallocated"},
    CountedAttribute{197, "pending"},
    CountedAttribute{198, "uncorrectable"},
    CountedAttribute{187, "reported-uncorrectable"},
};

// The member `key` of `object` when it holds a value of the wanted kind, else null.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::uint64_t> unsignedAt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

std::optional<bool> boolAt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::string stringAt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

const Json& objectAt(const Json& object, const char* key) {
    static const Json none = Json::object();
    const Json* value = member(object, key);
    return value && value->is_object() ? *value : none;
}

const Json& arrayAt(const Json& object, const char* key) {
    static const Json none = Json::array();
    const Json* value = member(object, key);
    return value && value->is_array() ? *value : none;
}

void setCount(SmartReading& reading, const std::string& name, std::uint64_t value) {
    for (auto& [known, count] : reading.counts)
        if (known == name) {
            count = value;
            return;
        }
    reading.counts.emplace_back(name, value);
}

// ATA: the attribute table, the self-test in progress and the self-test log.
bool readAta(const Json& root, SmartReading& reading) {
    const Json& attributes = objectAt(root, "ata_smart_attributes");
    bool any = false;
    for (const Json& row : arrayAt(attributes, "table")) {
        const auto id = unsignedAt(row, "id");
        if (!id) continue;
        any = true;
        const auto value = unsignedAt(row, "value");
        const auto threshold = unsignedAt(row, "thresh");
        // A threshold of 0 is one the attribute never fails at.
        if (boolAt(objectAt(row, "flags"), "prefailure").value_or(false) && value && threshold && *threshold > 0 &&
            *value <= *threshold) {
            const std::string name = stringAt(row, "name");
            reading.prefailureAtThreshold.push_back(name.empty() ? "#" + std::to_string(*id) : name);
        }
        for (const CountedAttribute& counted : kCountedAttributes)
            if (static_cast<int>(*id) == counted.id)
                if (const auto raw = unsignedAt(objectAt(row, "raw"), "value")) setCount(reading, counted.name, *raw);
    }
    const Json& data = objectAt(root, "ata_smart_data");
    if (!data.empty()) any = true;
    reading.selfTestSupported = boolAt(objectAt(data, "capabilities"), "self_tests_supported").value_or(false);
    const Json& log = objectAt(objectAt(root, "ata_smart_self_test_log"), "standard");
    const Json& entries = arrayAt(log, "table");
    if (!entries.empty()) {
        // The newest entry first. Its status byte's high half: 0 completed, 1
        // aborted by the host, 2 interrupted by a reset, 3 to 8 a failure.
        const Json& status = objectAt(entries[0], "status");
        const auto value = unsignedAt(status, "value");
        const std::uint64_t half = value ? (*value >> 4) & 0xf : 0;
        if (value ? half >= 3 && half <= 8 : !boolAt(status, "passed").value_or(true))
            reading.selfTest = "failed";
        else if (half == 0)
            reading.selfTest = "passed";
    }
    // The self-test running now: its status byte's high half is 15.
    if (const auto value = unsignedAt(objectAt(objectAt(data, "self_test"), "status"), "value"))
        if (((*value >> 4) & 0xf) == 0xf) reading.selfTest = "running";
    return any;
}

bool readNvme(const Json& root, SmartReading& reading) {
    const Json* log = member(root, "nvme_smart_health_information_log");
    if (!log || !log->is_object()) return false;
    reading.criticalWarning = unsignedAt(*log, "critical_warning").value_or(0);
    reading.percentageUsed = unsignedAt(*log, "percentage_used");
    if (const auto errors = unsignedAt(*log, "media_errors")) setCount(reading, "media-errors", *errors);
    const Json* selfTests = member(root, "nvme_self_test_log");
    if (selfTests && selfTests->is_object()) {
        reading.selfTestSupported = true;
        const Json& entries = arrayAt(*selfTests, "table");
        if (!entries.empty()) {
            // 0 completed without error; 5 a fatal error, 6 and 7 failed segments;
            // the others were aborted, which is no verdict on the drive.
            const auto result = unsignedAt(objectAt(entries[0], "self_test_result"), "value");
            if (result && (*result == 5 || *result == 6 || *result == 7))
                reading.selfTest = "failed";
            else if (result && *result == 0)
                reading.selfTest = "passed";
        }
        if (unsignedAt(objectAt(*selfTests, "current_self_test_operation"), "value").value_or(0) != 0)
            reading.selfTest = "running";
    }
    return true;
}

bool readScsi(const Json& root, SmartReading& reading) {
    const auto defects = unsignedAt(root, "scsi_grown_defect_list");
    if (!defects) return false;
    setCount(reading, "grown-defects", *defects);
    return true;
}

// The first error smartctl's messages give, as it words it.
std::string firstError(const Json& root) {
    if (root.is_discarded()) return {};
    for (const Json& message : arrayAt(objectAt(root, "smartctl"), "messages"))
        if (stringAt(message, "severity") == "error") return stringAt(message, "string");
    return {};
}

bool anyCountAboveZero(const SmartReading& reading) {
    for (const auto& [name, count] : reading.counts)
        if (count > 0) return true;
    return false;
}

}  // namespace

const std::vector<std::string>& healthCountNames() {
    static const std::vector<std::string> names = {
        "reallocated", "pending", "uncorrectable", "reported-uncorrectable", "grown-defects", "media-errors"};
    return names;
}

SmartReading readSmartctlAnswer(const SmartctlAnswer& answer) {
    SmartReading reading;
    const auto notRead = [&reading](NotReadCause cause, std::string why) {
        reading.notReadCause = cause;
        reading.notReadWhy = std::move(why);
        return reading;
    };
    if (!answer.installed) return notRead(NotReadCause::NotInstalled, "smartmontools is not installed");
    if (!answer.answered)
        return notRead(NotReadCause::NoAnswer,
                       answer.unanswered.empty() ? "smartctl gave no answer in time" : answer.unanswered);
    const Json root = Json::parse(answer.output, nullptr, false);
    // Bit 1 of its exit status: the device could not be opened, or it gave no
    // identity. Bit 0 alone is what smartctl gives a device whose type it cannot
    // tell (a loop device, most virtual disks): no health record, judged below.
    if (answer.exitStatus >= 0 && (answer.exitStatus & 0x2)) {
        std::string why = "smartctl could not open the disk or read its identity";
        if (const std::string said = firstError(root); !said.empty()) why += " (" + said + ")";
        return notRead(NotReadCause::NotOpened, why);
    }
    if (root.is_discarded() || !root.is_object())
        return notRead(NotReadCause::NotJson, "smartctl's answer is not JSON that could be read");
    reading.model = stringAt(root, "model_name");
    if (reading.model.empty()) reading.model = stringAt(root, "scsi_model_name");
    if (reading.model.empty()) {
        const std::string vendor = stringAt(root, "scsi_vendor"), product = stringAt(root, "scsi_product");
        reading.model = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
    }
    reading.serial = stringAt(root, "serial_number");

    const auto passed = boolAt(objectAt(root, "smart_status"), "passed");
    reading.verdictFailing = passed && !*passed;
    const bool ata = readAta(root, reading);
    const bool nvme = readNvme(root, reading);
    const bool scsi = readScsi(root, reading);
    const bool anyRecord = passed || ata || nvme || scsi;
    // Which counts are kept: every one the disk gave, in the one order.
    std::vector<std::pair<std::string, std::uint64_t>> ordered;
    for (const std::string& name : healthCountNames())
        for (const auto& count : reading.counts)
            if (count.first == name) ordered.push_back(count);
    reading.counts = std::move(ordered);

    const bool problem = reading.verdictFailing || !reading.prefailureAtThreshold.empty() ||
                         anyCountAboveZero(reading) || reading.criticalWarning != 0 ||
                         reading.percentageUsed.value_or(0) >= 100 || reading.selfTest == "failed";
    reading.health = problem ? DiskHealth::Problem : anyRecord ? DiskHealth::Ok : DiskHealth::NotReported;
    return reading;
}

}  // namespace disks
