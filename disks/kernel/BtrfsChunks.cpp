/*
 * Counts a btrfs filesystem's chunks by paging through its chunk tree with the tree search ioctl;
 * any failed call gives no count rather than a partial one.
 */
#include "kernel/BtrfsChunks.h"

#include "base/FileDescriptor.h"

#include <cstring>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace disks {

std::optional<std::uint64_t> countBtrfsChunks(const std::string& mountPoint) {
    const UniqueFd fd(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    btrfs_ioctl_search_args args{};
    btrfs_ioctl_search_key& key = args.key;
    key.tree_id = BTRFS_CHUNK_TREE_OBJECTID;
    key.min_objectid = key.max_objectid = BTRFS_FIRST_CHUNK_TREE_OBJECTID;
    key.min_type = key.max_type = BTRFS_CHUNK_ITEM_KEY;
    key.min_offset = 0;
    key.max_offset = UINT64_MAX;
    key.min_transid = 0;
    key.max_transid = UINT64_MAX;

    std::uint64_t chunks = 0;
    for (;;) {
        // The kernel overwrites this with the number of items it returned, so the limit has to be
        // set again before each call.
        key.nr_items = 4096;
        if (::ioctl(fd.get(), BTRFS_IOC_TREE_SEARCH, &args) != 0) return std::nullopt;
        if (key.nr_items == 0) break;
        size_t at = 0;
        std::uint64_t lastOffset = 0;
        for (unsigned i = 0; i < key.nr_items; ++i) {
            btrfs_ioctl_search_header header;
            std::memcpy(&header, args.buf + at, sizeof header);
            at += sizeof header + header.len;
            if (header.type == BTRFS_CHUNK_ITEM_KEY) ++chunks;
            lastOffset = header.offset;
        }
        // Without this stop the next start, offset + 1, would wrap to 0 and count everything
        // again. Otherwise a last offset of 1048576 makes the search resume at 1048577.
        if (lastOffset == UINT64_MAX) break;
        key.min_offset = lastOffset + 1;
    }
    return chunks;
}

}  // namespace disks
