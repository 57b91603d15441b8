#include "machine/Power.h"

#include "base/FileDescriptor.h"

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace disks {

namespace {

// A power supply's attribute; one that cannot be read is empty, and the
// cautious answer below (battery) is the one a supply that says nothing gets.
std::string readWord(const fs::path& file) {
    std::istringstream in(readWholeFile(file.string(), 0, 4096).valueOr({}));
    std::string word;
    in >> word;
    return word;
}

}  // namespace

PowerSource readPowerSource(const std::string& sysRoot) {
    bool externalSupplyListed = false, systemBattery = false, discharging = false, charging = false;
    std::error_code error;
    for (fs::directory_iterator it(fs::path(sysRoot) / "class" / "power_supply", error), end; !error && it != end;
         it.increment(error)) {
        const fs::path supply = it->path();
        const std::string type = readWord(supply / "type");
        if (type == "Battery") {
            // A mouse's or a headset's battery says nothing of the machine's power.
            if (readWord(supply / "scope") == "Device") continue;
            systemBattery = true;
            const std::string status = readWord(supply / "status");
            if (status == "Discharging") discharging = true;
            if (status == "Charging") charging = true;
        } else if (!type.empty()) {
            externalSupplyListed = true;
            if (readWord(supply / "online") == "1") return PowerSource::Mains;
        }
    }
    if (discharging) return PowerSource::Battery;
    if (charging) return PowerSource::Mains;
    // A battery that does not say it charges, or a supply that says it is
    // offline: the cautious answer is battery.
    if (systemBattery || externalSupplyListed) return PowerSource::Battery;
    return PowerSource::Mains;
}

}  // namespace disks
