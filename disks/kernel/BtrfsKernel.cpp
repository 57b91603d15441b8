/*
 * Asks the kernel, through btrfs ioctls on the mount point, for device error counters, for the
 * presence of snapshots and for a balance under way. Each reader opens the mount point anew and
 * shares no state with the others. An empty optional means the question could not be answered,
 * which callers must keep apart from "no".
 */
#include "kernel/BtrfsKernel.h"

#include "base/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace disks {

namespace {

// The last part of the path must be a real folder: a symbolic link there makes the open fail, and
// the readers then give nothing.
UniqueFd openMountPoint(const std::string& mountPoint) {
    return UniqueFd(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

static_assert(BTRFS_DEV_STAT_VALUES_MAX == 5, "the kernel's counters are the five named below");

}  // namespace

// The order is the kernel's own: readBtrfsDeviceCounters copies the values by index, so name i
// belongs to value i.
const std::array<const char*, 5> kBtrfsCounterNames = {"write_io_errs", "read_io_errs", "flush_io_errs",
                                                        "corruption_errs", "generation_errs"};

std::uint64_t BtrfsDeviceCounters::sum() const {
    std::uint64_t total = 0;
    for (std::uint64_t value : values) total += value;
    return total;
}

// All or nothing: one failed query drops the whole reading, so that a sum over some devices does
// not pass for the total. With 2 devices and max_id 3, id 1 is read, id 2 answers ENODEV and is
// skipped, and id 3 completes the set.
std::optional<std::vector<BtrfsDeviceCounters>> readBtrfsDeviceCounters(const std::string& mountPoint) {
    const UniqueFd handle = openMountPoint(mountPoint);
    if (!handle) return std::nullopt;
    btrfs_ioctl_fs_info_args info{};
    if (::ioctl(handle.get(), BTRFS_IOC_FS_INFO, &info) != 0) return std::nullopt;
    std::vector<BtrfsDeviceCounters> devices;
    // Device ids run from 1 to max_id, with gaps where devices were removed.
    for (std::uint64_t devid = 1; devid <= info.max_id && devices.size() < info.num_devices; ++devid) {
        btrfs_ioctl_dev_info_args device{};
        device.devid = devid;
        if (::ioctl(handle.get(), BTRFS_IOC_DEV_INFO, &device) != 0) {
            if (errno == ENODEV) continue;
            return std::nullopt;
        }
        btrfs_ioctl_get_dev_stats stats{};
        stats.devid = devid;
        stats.nr_items = BTRFS_DEV_STAT_VALUES_MAX;
        if (::ioctl(handle.get(), BTRFS_IOC_GET_DEV_STATS, &stats) != 0) return std::nullopt;
        BtrfsDeviceCounters counters;
        counters.devid = devid;
        // The length is bounded by the array, in case the path fills it without a closing zero.
        counters.path = std::string(reinterpret_cast<const char*>(device.path),
                                    strnlen(reinterpret_cast<const char*>(device.path), sizeof device.path));
        for (std::size_t i = 0; i < counters.values.size() && i < stats.nr_items; ++i)
            counters.values[i] = stats.values[i];
        devices.push_back(std::move(counters));
    }
    if (devices.empty()) return std::nullopt;
    return devices;
}

std::optional<bool> readBtrfsHasSnapshots(const std::string& mountPoint) {
    const UniqueFd handle = openMountPoint(mountPoint);
    if (!handle) return std::nullopt;
    // The root tree's root items of the subvolumes: a snapshot's key carries the
    // generation it was taken at, a subvolume made empty carries 0.
    btrfs_ioctl_search_args search{};
    btrfs_ioctl_search_key& key = search.key;
    key.tree_id = BTRFS_ROOT_TREE_OBJECTID;
    key.min_objectid = BTRFS_FIRST_FREE_OBJECTID;
    key.max_objectid = BTRFS_LAST_FREE_OBJECTID;
    key.min_type = BTRFS_ROOT_ITEM_KEY;
    key.max_type = BTRFS_ROOT_ITEM_KEY;
    // The struct starts zeroed, so both upper bounds must be raised: left at 0, they would shut
    // out the very keys with a generation that are sought.
    key.max_offset = ~0ull;
    key.max_transid = ~0ull;
    for (;;) {
        key.nr_items = 4096;
        if (::ioctl(handle.get(), BTRFS_IOC_TREE_SEARCH, &search) != 0) return std::nullopt;
        if (key.nr_items == 0) return false;
        std::size_t at = 0;
        btrfs_ioctl_search_header header{};
        for (std::uint32_t i = 0; i < key.nr_items; ++i) {
            // Leaves before a header would be read past the end of the result buffer.
            if (at + sizeof header > sizeof search.buf) return std::nullopt;
            std::memcpy(&header, search.buf + at, sizeof header);
            at += sizeof header + header.len;
            // The range is one of whole keys: other item types of these objects come too.
            if (header.type == BTRFS_ROOT_ITEM_KEY && header.offset != 0) return true;
        }
        // Go on after the last key seen.
        key.min_objectid = header.objectid;
        key.min_type = header.type;
        key.min_offset = header.offset + 1;
        // Here offset + 1 has wrapped to 0 and would find the same keys again, so the search moves
        // to the next object, from its lowest type and offset. After the last object there is
        // nothing left to find.
        if (header.offset == ~0ull) {
            if (header.objectid == key.max_objectid) return false;
            key.min_objectid = header.objectid + 1;
            key.min_type = 0;
            key.min_offset = 0;
        }
    }
}

std::optional<bool> readBtrfsBalanceRunning(const std::string& mountPoint) {
    const UniqueFd handle = openMountPoint(mountPoint);
    if (!handle) return std::nullopt;
    btrfs_ioctl_balance_args progress{};
    // A paused balance keeps its place in the kernel and answers here too.
    if (::ioctl(handle.get(), BTRFS_IOC_BALANCE_PROGRESS, &progress) == 0) return true;
    // ENOTCONN is the kernel's answer when no balance exists; other errors, such as a lack of
    // rights, leave the question open.
    if (errno == ENOTCONN) return false;
    return std::nullopt;
}

}  // namespace disks
