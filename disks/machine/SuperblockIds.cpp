/*
 * Asks libblkid what lies on a device and which device holds a UUID. The path overload opens the
 * device and passes its descriptor to the other, whose probe lives only for that call. The reverse
 * lookup uses a cache instead of a probe.
 */
#include "machine/SuperblockIds.h"

#include "base/FileDescriptor.h"

#include <blkid.h>
#include <cstdlib>
#include <fcntl.h>

namespace disks {

namespace {

// The text belongs to the probe, so it is returned as a copy that outlives blkid_free_probe; a
// value not found becomes "".
std::string valueOf(blkid_probe probe, const char* name) {
    const char* data = nullptr;
    std::size_t size = 0;
    if (blkid_probe_lookup_value(probe, name, &data, &size) == 0 && data) return data;
    return {};
}

}  // namespace

std::optional<SuperblockIds> readSuperblockIds(int fd) {
    if (fd < 0) return std::nullopt;
    blkid_probe probe = blkid_new_probe();
    if (!probe) return std::nullopt;
    std::optional<SuperblockIds> ids;
    if (blkid_probe_set_device(probe, fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID);
        // Safe probing: two filesystems' signatures on one device give no answer rather than a guess.
        if (blkid_do_safeprobe(probe) == 0) ids = SuperblockIds{valueOf(probe, "TYPE"), valueOf(probe, "UUID")};
    }
    blkid_free_probe(probe);
    return ids;
}

std::optional<SuperblockIds> readSuperblockIds(const std::string& devicePath) {
    if (devicePath.empty()) return std::nullopt;
    // A failed open gives -1, which the descriptor overload answers with nothing.
    const UniqueFd fd(::open(devicePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return readSuperblockIds(fd.get());
}

std::string deviceWithUuid(const std::string& uuid) {
    blkid_cache cache = nullptr;
    // With /dev/null as cache file, no device list saved earlier can answer.
    if (blkid_get_cache(&cache, "/dev/null") != 0) return {};
    char* name = blkid_evaluate_tag("UUID", uuid.c_str(), &cache);
    std::string path = name ? name : "";
    // The caller owns the name; freeing null is harmless.
    std::free(name);
    blkid_put_cache(cache);
    return path;
}

}  // namespace disks
