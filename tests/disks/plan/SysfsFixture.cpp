/*
 * Builds a small imitation of sysfs from plain folders, text files and symlinks below root_. A
 * whole disk or partition gets its own folder under devices/, and registerNode makes it findable
 * by number and by name through links. The folder that disk returns is the handle for what comes
 * next: partition nests inside it, and stacked takes such folders as its slaves, so the lower
 * devices have to be made first. Links are never replaced, so a device number or name can be used
 * once per root.
 */
#include "SysfsFixture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

// The root should be absolute: it is copied into link targets as it stands, and a relative target
// is resolved from the link's own folder.
SysfsFixture::SysfsFixture(std::string root) : root_(std::move(root)) {
    fs::create_directories(root_ + "/devices/virtual/block");
    fs::create_directories(root_ + "/dev/block");
    fs::create_directories(root_ + "/class/block");
    fs::create_directories(root_ + "/class/power_supply");
}

// Missing parent folders are made and an existing file is replaced. A file that could not be
// opened is caught by the check after the output, since the stream stays failed.
void SysfsFixture::write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Takes the link first and the target second, the reverse of create_symlink, which throws if the
// link is already there.
void SysfsFixture::link(const std::string& link, const std::string& target) {
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(target, link);
}

// The bus is told by the last part of the link's target, as in bus/usb. Many devices can share a
// bus folder, but each device can be given its bus once.
void SysfsFixture::subsystem(const std::string& devicePath, const std::string& bus) {
    fs::create_directories(root_ + "/bus/" + bus);
    fs::create_directories(root_ + "/devices/" + devicePath);
    link(root_ + "/devices/" + devicePath + "/subsystem", root_ + "/bus/" + bus);
}

// For sda1 with 8 and 1, the file dev holds "8:1", and both dev/block/8:1 and class/block/sda1
// lead to the same folder.
void SysfsFixture::registerNode(const std::string& folder, const std::string& name, unsigned major, unsigned minor) {
    const std::string number = std::to_string(major) + ":" + std::to_string(minor);
    write(folder + "/dev", number + "\n");
    write(folder + "/uevent",
          "MAJOR=" + std::to_string(major) + "\nMINOR=" + std::to_string(minor) + "\nDEVNAME=" + name + "\n");
    link(root_ + "/dev/block/" + number, folder);
    link(root_ + "/class/block/" + name, folder);
}

std::string SysfsFixture::disk(const std::string& parent, const std::string& name, unsigned major, unsigned minor,
                               BlockAttributes attributes) {
    const std::string folder = root_ + "/devices/" + parent + "/block/" + name;
    registerNode(folder, name, major, minor);
    write(folder + "/removable", std::to_string(attributes.removable) + "\n");
    write(folder + "/queue/rotational", std::to_string(attributes.rotational) + "\n");
    write(folder + "/queue/discard_granularity", std::to_string(attributes.discardGranularity) + "\n");
    return folder;
}

// The partition's folder lies directly in its disk's, so going up one level finds the whole disk.
// The file "partition" holds 1 whatever the number in the name.
std::string SysfsFixture::partition(const std::string& diskFolder, const std::string& name, unsigned major,
                                    unsigned minor) {
    const std::string folder = diskFolder + "/" + name;
    registerNode(folder, name, major, minor);
    write(folder + "/partition", "1\n");
    return folder;
}

std::string SysfsFixture::stacked(const std::string& name, unsigned major, unsigned minor,
                                  const std::vector<std::string>& slaves, const std::string& dmName,
                                  BlockAttributes attributes) {
    const std::string folder = disk("virtual", name, major, minor, attributes);
    fs::create_directories(folder + "/slaves");
    // Each link is named by the last part of the slave's path: .../block/sda/sda2 becomes
    // slaves/sda2. A path ending in a slash would give an empty name.
    for (const std::string& slave : slaves) link(folder + "/slaves/" + fs::path(slave).filename().string(), slave);
    if (!dmName.empty()) write(folder + "/dm/name", dmName + "\n");
    return folder;
}

void SysfsFixture::powerSupply(const std::string& name, const std::string& type, const std::string& online,
                               const std::string& status, const std::string& scope) {
    const std::string folder = root_ + "/class/power_supply/" + name;
    write(folder + "/type", type + "\n");
    if (!online.empty()) write(folder + "/online", online + "\n");
    if (!status.empty()) write(folder + "/status", status + "\n");
    if (!scope.empty()) write(folder + "/scope", scope + "\n");
}

void SysfsFixture::buildStandardMachine() {
    const std::string ata = "pci0000:00/0000:00:17.0";
    subsystem("pci0000:00/0000:00:17.0", "pci");
    subsystem(ata + "/ata1/host0/target0:0:0/0:0:0:0", "scsi");
    // The attributes are in the order rotational, removable, discard granularity: sda is an SSD
    // with discard, sdb below a spinning disk without it.
    const std::string sda = disk(ata + "/ata1/host0/target0:0:0/0:0:0:0", "sda", 8, 0, {0, 0, 4096});
    const std::string sda1 = partition(sda, "sda1", 8, 1);
    const std::string sda2 = partition(sda, "sda2", 8, 2);
    const std::string sda3 = partition(sda, "sda3", 8, 3);

    subsystem(ata + "/ata2/host1/target1:0:0/1:0:0:0", "scsi");
    const std::string sdb = disk(ata + "/ata2/host1/target1:0:0/1:0:0:0", "sdb", 8, 16, {1, 0, 0});
    partition(sdb, "sdb1", 8, 17);
    const std::string sdb2 = partition(sdb, "sdb2", 8, 18);
    partition(sdb, "sdb3", 8, 19);

    // A USB disk says "removable 0"; only the bus it hangs from tells.
    const std::string usb = "pci0000:00/0000:00:14.0/usb1";
    subsystem(usb, "usb");
    subsystem(usb + "/1-1", "usb");
    subsystem(usb + "/1-1/1-1:1.0", "usb");
    subsystem(usb + "/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "scsi");
    const std::string sdc = disk(usb + "/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "sdc", 8, 32, {1, 0, 0});
    partition(sdc, "sdc1", 8, 33);

    disk(ata + "/ata3/host2/target2:0:0/2:0:0:0", "sdd", 8, 48, {1, 1, 0});

    // No subsystem link is made on this disk's path, unlike the SATA and USB ones.
    const std::string nvme = disk("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme0n1", 259, 0, {0, 0, 512});
    partition(nvme, "nvme0n1p1", 259, 1);
    const std::string nvme2 = partition(nvme, "nvme0n1p2", 259, 2);
    const std::string nvme3 = partition(nvme, "nvme0n1p3", 259, 3);
    partition(nvme, "nvme0n1p4", 259, 4);

    // An NVMe disk in a Thunderbolt dock: its PCI parent sits in a removable slot.
    write(root_ + "/devices/pci0000:00/0000:00:07.0/0000:05:00.0/removable", "removable\n");
    // A PCI device's "removable" holds a word, where a block device's holds 0 or 1. Both NVMe
    // disks say 0 themselves, so only this word sets them apart.
    write(root_ + "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/removable", "fixed\n");
    disk("pci0000:00/0000:00:07.0/0000:05:00.0/nvme/nvme1", "nvme1n1", 259, 10, {0, 0, 512});

    subsystem("pci0000:00/0000:00:04.0/virtio1", "virtio");
    const std::string vda = disk("pci0000:00/0000:00:04.0/virtio1", "vda", 252, 0, {1, 0, 512});
    partition(vda, "vda1", 252, 1);

    subsystem("vbd-51712", "xen");
    const std::string xvda = disk("vbd-51712", "xvda", 202, 0, {1, 0, 0});
    partition(xvda, "xvda1", 202, 1);

    const std::string loop0 = disk("virtual", "loop0", 7, 0, {1, 0, 4096});
    disk("virtual", "nbd0", 43, 0, {1, 0, 0});
    disk("virtual", "zram0", 251, 0, {0, 0, 4096});
    disk("virtual", "ram0", 1, 0, {1, 0, 0});

    // device mapper reports rotational 0 of itself; only the disks under it count.
    stacked("dm-0", 254, 0, {sda2}, "cryptroot", {0, 0, 4096});
    // One slave is on NVMe and one on the spinning sdb, while dm-1 itself claims rotational 0.
    stacked("dm-1", 254, 1, {nvme2, sdb2}, "vg-mixed", {0, 0, 512});
    stacked("dm-2", 254, 2, {loop0}, "vg-loopy", {0, 0, 4096});
    // The empty dm name leaves out the dm folder, as befits an md device.
    stacked("md0", 9, 0, {nvme3, sda3}, "", {0, 0, 512});
    (void)sda1;
}
