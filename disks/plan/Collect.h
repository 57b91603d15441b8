#pragma once

// The filesystems of this machine as the planner takes them: each once, at its
// root mount, with its device facts; unmounted block devices only when an
// include line names them.

#include "machine/DeviceFacts.h"
#include "model/Model.h"
#include "machine/SuperblockIds.h"

#include <functional>
#include <string>
#include <vector>

namespace disks {

// Fills in what a filesystem tells of itself (the steps' probes). Called only
// for a filesystem that passes the gates of the mount table, sysfs and the
// config, so that nothing excluded, remote or pseudo is ever touched.
using FactsProbe = std::function<void(Filesystem&)>;

// What an include line's path is, when no mounted filesystem answers to it.
struct UnmountedDevice {
    bool isBlockDevice = false;
    DeviceNumber number;
    bool exclusiveOpenOk = false;  // opened with O_EXCL: nobody has it mounted or in use
    std::string fsType, uuid;      // probed with libblkid; empty when nothing was found
};
using DeviceInspector = std::function<UnmountedDevice(const std::string& path)>;

// The real inspection: stat, an O_EXCL open, libblkid on that open device.
UnmountedDevice inspectDevice(const std::string& path);

// Where the machine is read; tests give a sysfs tree and a device inspector of their own.
struct MachineView {
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
    DeviceInspector inspect = inspectDevice;
    std::function<std::string(const std::string& uuid)> findUuid = deviceWithUuid;
};

std::vector<Filesystem> collectFilesystems(const std::vector<MountEntry>& mounts, const Config& config,
                                           const FactsProbe& probe, const MachineView& machine = {});

}  // namespace disks
