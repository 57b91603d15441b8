#pragma once

// A made-up sysfs tree (and power supplies) in a folder of the test's own, so
// that device facts and the plan are judged from fixtures, never from this
// machine's disks.

#include <string>
#include <vector>

struct BlockAttributes {
    int rotational = 1;
    int removable = 0;
    unsigned long discardGranularity = 0;
};

class SysfsFixture {
public:
    explicit SysfsFixture(std::string root);
    const std::string& root() const { return root_; }

    // A bus the devices below `devicePath` (relative to devices/) sit on.
    void subsystem(const std::string& devicePath, const std::string& bus);
    // A whole disk below devices/<parent>/block/; gives its folder.
    std::string disk(const std::string& parent, const std::string& name, unsigned major, unsigned minor,
                     BlockAttributes attributes);
    std::string partition(const std::string& diskFolder, const std::string& name, unsigned major, unsigned minor);
    // A device-mapper or md device in devices/virtual/block over `slaves` (folders).
    std::string stacked(const std::string& name, unsigned major, unsigned minor, const std::vector<std::string>& slaves,
                        const std::string& dmName, BlockAttributes attributes);
    // A power supply in class/power_supply: "type", and "online", "status", "scope" when not empty.
    void powerSupply(const std::string& name, const std::string& type, const std::string& online,
                     const std::string& status, const std::string& scope = "");

    // The whole made-up machine the planner table uses: SATA SSD and HDD,
    // a USB disk, a removable disk, NVMe, virtio, xen, loop, nbd, zram, ram,
    // device mapper over an SSD, over an SSD and an HDD, over a loop device, and md over two SSDs.
    void buildStandardMachine();

private:
    void write(const std::string& path, const std::string& text);
    void link(const std::string& link, const std::string& target);
    void registerNode(const std::string& folder, const std::string& name, unsigned major, unsigned minor);
    std::string root_;
};
