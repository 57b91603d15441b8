#include "machine/Ext4Superblock.h"

#include "base/FileDescriptor.h"

// The layout of the superblock as e2fsprogs defines it; only its header is
// used. Its library is not: opening a device through it flushes the device's
// write cache first, a cost at every run for every filesystem that reading
// three fields does not need.
#include <ext2fs/ext2_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <endian.h>
#include <fcntl.h>
#include <unistd.h>

namespace disks {

namespace {

// Where every ext2/3/4 keeps its primary superblock, whatever its block size.
constexpr off_t kSuperblockOffset = 1024;

std::string uuidText(const unsigned char* id) {
    if (std::all_of(id, id + 16, [](unsigned char byte) { return byte == 0; })) return {};
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return text;
}

}  // namespace

std::optional<Ext4Superblock> readExt4Superblock(const std::string& devicePath) {
    if (devicePath.empty()) return std::nullopt;
    const UniqueFd fd(::open(devicePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    ext2_super_block super{};
    ssize_t got;
    do {
        got = ::pread(fd.get(), &super, sizeof super, kSuperblockOffset);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof super) || le16toh(super.s_magic) != EXT2_SUPER_MAGIC) return std::nullopt;
    Ext4Superblock record;
    record.errorCount = le32toh(super.s_error_count);
    record.stateHasErrors = (le16toh(super.s_state) & EXT2_ERROR_FS) != 0;
    record.uuid = uuidText(super.s_uuid);
    return record;
}

}  // namespace disks
