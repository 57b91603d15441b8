#pragma once

// The kernel's xfs geometry call (version 5 of its structure): the block
// size, the allocation groups and whether files may share blocks (reflink),
// for the table scan and the probes alike.

#include <cstdint>
#include <sys/ioctl.h>

namespace disks {

struct XfsGeometry {
    std::uint32_t blocksize, rtextsize, agblocks, agcount, logblocks, sectsize, inodesize, imaxpct;
    std::uint64_t datablocks, rtblocks, rtextents, logstart;
    unsigned char uuid[16];
    std::uint32_t sunit, swidth;
    std::int32_t version;
    std::uint32_t flags, logsectsize, rtsectsize, dirblocksize, logsunit, sick, checked;
    std::uint64_t reserved[17];
};
static_assert(sizeof(XfsGeometry) == 256);
inline constexpr unsigned long kXfsIocGeometry = _IOR('X', 126, XfsGeometry);
inline constexpr std::uint32_t kXfsGeometryReflink = 1u << 20;

}  // namespace disks
