// ext2/3/4 and xfs: the kernel's space map (FS_IOC_GETFSMAP), read in pages.
// ext4 keeps no owners for file data: its used space comes as long runs of
// "unknown owner" between the free ones, so even a full 1 TiB map is a few
// thousand records. The kernel leaves out the used run at the end of an ext4
// block group that has free space before it (every 128 MiB with 4 KiB
// blocks, every 8 MiB with 1 KiB blocks): a stretch the map skips between two
// records is therefore taken as used, as nothing the kernel calls free lies
// in it.

#include "steps/SpaceMap.h"
#include "kernel/SpaceMapCells.h"

#include <cerrno>
#include <cstring>
#include <linux/fsmap.h>
#include <sys/ioctl.h>
#include <vector>

namespace disks {

namespace {

constexpr unsigned kRecordsPerCall = 1024;

CellKind kindOf(const fsmap& record) {
    if (!(record.fmr_flags & FMR_OF_SPECIAL_OWNER)) return CellKind::Data;  // a file's extent
    if (record.fmr_owner == FMR_OWN_FREE) return CellKind::Free;
    if (record.fmr_owner == FMR_OWN_UNKNOWN) return CellKind::Data;  // ext4's used space
    return CellKind::Metadata;
}

}  // namespace

SpaceMap readFsmapMap(int mountFd, std::uint64_t deviceBytes, std::time_t now, Clock::time_point deadline) {
    CellTally tally(deviceBytes, cellBytesFor(deviceBytes, kMapCells));
    std::vector<unsigned char> buffer(fsmap_sizeof(kRecordsPerCall));
    auto* head = reinterpret_cast<fsmap_head*>(buffer.data());
    head->fmh_count = kRecordsPerCall;
    // The high key as xfs takes it: all ones but its length.
    fsmap& high = head->fmh_keys[1];
    high.fmr_device = UINT32_MAX;
    high.fmr_flags = UINT32_MAX;
    high.fmr_physical = high.fmr_owner = high.fmr_offset = UINT64_MAX;

    std::optional<std::uint32_t> dataDevice;  // the first device the map names; a log device is left out
    std::uint64_t reached = 0;
    for (;;) {
        if (::ioctl(mountFd, FS_IOC_GETFSMAP, head) != 0) {
            SpaceMap none;
            none.made = now;
            none.reason = errno == ENOTTY || errno == EOPNOTSUPP
                              ? std::string("the kernel has no space map for this filesystem")
                              : std::string("the space map cannot be read: ") + std::strerror(errno);
            return none;
        }
        if (head->fmh_entries == 0) break;
        bool last = false;
        for (unsigned i = 0; i < head->fmh_entries; ++i) {
            const fsmap& record = head->fmh_recs[i];
            if (record.fmr_flags & FMR_OF_LAST) last = true;
            if (!dataDevice) dataDevice = record.fmr_device;
            if (record.fmr_device != *dataDevice) continue;
            if (record.fmr_physical > reached) tally.add(reached, record.fmr_physical - reached, CellKind::Data);
            const CellKind kind = kindOf(record);
            if (kind != CellKind::Free) tally.add(record.fmr_physical, record.fmr_length, kind);
            reached = std::max<std::uint64_t>(reached, record.fmr_physical + record.fmr_length);
        }
        if (last) break;
        if (Clock::now() >= deadline) {
            tally.unknownFrom(reached);
            break;
        }
        fsmap_advance(head);
    }
    return tally.finish("getfsmap", now);
}

}  // namespace disks
