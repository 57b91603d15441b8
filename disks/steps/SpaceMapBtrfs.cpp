// btrfs: the chunks along the device, from the chunk tree, the device tree's
// extents of the first device and each chunk's block group item: a few items
// per chunk, never the extents inside them.

#include "steps/SpaceMap.h"
#include "kernel/SpaceMapCells.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <endian.h>
#include <cstddef>
#include <functional>
#include <map>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <vector>

namespace disks {

namespace {

struct ChunkFacts {
    std::uint64_t length = 0, type = 0;
};

struct DeviceExtent {
    std::uint64_t physical = 0, length = 0, chunk = 0;  // chunk: its logical address
};

using ItemSeen = std::function<void(const btrfs_ioctl_search_header&, const char* item)>;

// The items (objectid, type, offset from `minOffset` to `maxOffset`) of one
// tree, in pages; false when the kernel refuses the search.
bool searchItems(int fd, std::uint64_t tree, std::uint64_t objectid, std::uint32_t type, std::uint64_t minOffset,
                 std::uint64_t maxOffset, std::uint32_t limit, const ItemSeen& seen) {
    btrfs_ioctl_search_args args{};
    btrfs_ioctl_search_key& key = args.key;
    key.tree_id = tree;
    key.min_objectid = key.max_objectid = objectid;
    key.min_type = key.max_type = type;
    key.min_offset = minOffset;
    key.max_offset = maxOffset;
    key.max_transid = UINT64_MAX;
    for (;;) {
        key.nr_items = limit;
        if (::ioctl(fd, BTRFS_IOC_TREE_SEARCH, &args) != 0) return false;
        if (key.nr_items == 0) return true;
        size_t at = 0;
        std::uint64_t lastOffset = 0;
        for (unsigned i = 0; i < key.nr_items; ++i) {
            btrfs_ioctl_search_header header;
            std::memcpy(&header, args.buf + at, sizeof header);
            at += sizeof header;
            if (at + header.len > sizeof args.buf) return true;
            if (header.objectid == objectid && header.type == type) seen(header, args.buf + at);
            at += header.len;
            lastOffset = header.offset;
        }
        if (limit == 1 || lastOffset >= maxOffset) return true;
        key.min_offset = lastOffset + 1;
    }
}

CellKind kindOf(std::uint64_t type) {
    if (type & BTRFS_BLOCK_GROUP_SYSTEM) return CellKind::System;
    if (type & BTRFS_BLOCK_GROUP_DATA) return CellKind::Data;  // mixed groups hold file data
    if (type & BTRFS_BLOCK_GROUP_METADATA) return CellKind::Metadata;
    return CellKind::Data;
}

// The used bytes of the chunk at `logical`: its block group item, in the
// extent tree or, where the filesystem has one, the block group tree.
std::optional<std::uint64_t> usedBytes(int fd, std::uint64_t logical, std::uint64_t length) {
    std::optional<std::uint64_t> used;
    auto seen = [&used](const btrfs_ioctl_search_header& header, const char* item) {
        if (header.len < sizeof(btrfs_block_group_item)) return;
        btrfs_block_group_item group;
        std::memcpy(&group, item, sizeof group);
        used = le64toh(group.used);
    };
    for (const std::uint64_t tree : {BTRFS_EXTENT_TREE_OBJECTID, BTRFS_BLOCK_GROUP_TREE_OBJECTID}) {
        searchItems(fd, tree, logical, BTRFS_BLOCK_GROUP_ITEM_KEY, length, length, 1, seen);
        if (used) return used;
    }
    return std::nullopt;
}

SpaceMap noPicture(const std::string& reason, std::time_t now) {
    SpaceMap map;
    map.reason = reason;
    map.made = now;
    return map;
}

}  // namespace

SpaceMap readBtrfsMap(int fd, std::time_t now, Clock::time_point deadline) {
    btrfs_ioctl_fs_info_args fsInfo{};
    if (::ioctl(fd, BTRFS_IOC_FS_INFO, &fsInfo) != 0)
        return noPicture(std::string("the filesystem's devices cannot be read: ") + std::strerror(errno), now);
    // A filesystem over several devices is drawn along its first one.
    btrfs_ioctl_dev_info_args device{};
    bool found = false;
    for (std::uint64_t id = 1; id <= fsInfo.max_id && !found; ++id) {
        std::memset(&device, 0, sizeof device);
        device.devid = id;
        found = ::ioctl(fd, BTRFS_IOC_DEV_INFO, &device) == 0;
    }
    if (!found || device.total_bytes == 0) return noPicture("the filesystem's device cannot be read", now);

    std::vector<std::pair<std::uint64_t, ChunkFacts>> chunks;  // by logical address, in order
    const bool chunksRead = searchItems(
        fd, BTRFS_CHUNK_TREE_OBJECTID, BTRFS_FIRST_CHUNK_TREE_OBJECTID, BTRFS_CHUNK_ITEM_KEY, 0, UINT64_MAX, 4096,
        [&chunks](const btrfs_ioctl_search_header& header, const char* item) {
            if (header.len < offsetof(btrfs_chunk, stripe)) return;
            btrfs_chunk chunk;
            std::memcpy(&chunk, item, offsetof(btrfs_chunk, stripe));
            chunks.push_back({header.offset, {le64toh(chunk.length), le64toh(chunk.type)}});
        });
    std::vector<DeviceExtent> extents;
    const bool extentsRead = searchItems(
        fd, BTRFS_DEV_TREE_OBJECTID, device.devid, BTRFS_DEV_EXTENT_KEY, 0, UINT64_MAX, 4096,
        [&extents](const btrfs_ioctl_search_header& header, const char* item) {
            if (header.len < sizeof(btrfs_dev_extent)) return;
            btrfs_dev_extent extent;
            std::memcpy(&extent, item, sizeof extent);
            extents.push_back({header.offset, le64toh(extent.length), le64toh(extent.chunk_offset)});
        });
    if (!chunksRead || !extentsRead) return noPicture(std::string("the chunk tree cannot be read: ") + std::strerror(errno), now);

    // Drawn on the device's own scale, whatever its chunks: the pictures
    // before and after a balance that changed them have the same cells.
    CellTally tally(device.total_bytes, deviceScaleCellBytes(device.total_bytes));

    std::map<std::uint64_t, double> shareOf;  // each chunk's used share, asked once
    for (const DeviceExtent& extent : extents) {
        if (Clock::now() >= deadline) {
            tally.unknownFrom(extent.physical);
            break;
        }
        const auto chunk = std::lower_bound(chunks.begin(), chunks.end(), extent.chunk,
                                            [](const auto& entry, std::uint64_t logical) { return entry.first < logical; });
        if (chunk == chunks.end() || chunk->first != extent.chunk) continue;
        auto share = shareOf.find(extent.chunk);
        if (share == shareOf.end()) {
            const auto used = usedBytes(fd, chunk->first, chunk->second.length);
            const double value =
                used && chunk->second.length ? double(*used) / double(chunk->second.length) : 0.0;
            share = shareOf.emplace(extent.chunk, value).first;
        }
        tally.add(extent.physical, extent.length, kindOf(chunk->second.type), share->second);
    }
    return tally.finish("btrfs chunks", now);
}

}  // namespace disks
