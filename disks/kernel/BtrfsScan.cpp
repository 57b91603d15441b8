// The files of a mounted btrfs subvolume from its own tree: the tree search
// lists each inode's item and its file extent items, in the order of their
// keys, and the extent tree says which extents more than one place refers
// to. No folder is read, no file is opened.

#include "kernel/FileScan.h"
#include "kernel/OrderedReads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fs.h>
#include <future>
#include <map>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace disks {

namespace {

// An inode item's flags for the attributes FS_IOC_GETFLAGS gives as
// FS_IMMUTABLE_FL and FS_APPEND_FL, as btrfs keeps them on disk.
constexpr std::uint64_t kBtrfsInodeImmutable = 1u << 6;
constexpr std::uint64_t kBtrfsInodeAppend = 1u << 7;

// The answer of one search: 256 KiB of items.
constexpr std::size_t kSearchBuffer = 256 * 1024;

struct Key {
    std::uint64_t objectid = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
};

// Calls `item` for each item of the tree whose key lies between `from` and
// `to` (whole keys: other item types come too), in key order, until it
// returns false. errno is kept when the search itself failed.
template <typename Item>
bool searchTree(int fd, std::uint64_t treeId, Key from, const Key& to, Item&& item) {
    std::vector<std::uint64_t> storage((sizeof(btrfs_ioctl_search_args_v2) + kSearchBuffer) / 8 + 1);
    auto* args = reinterpret_cast<btrfs_ioctl_search_args_v2*>(storage.data());
    for (;;) {
        btrfs_ioctl_search_key& key = args->key;
        std::memset(&key, 0, sizeof key);
        key.tree_id = treeId;
        key.min_objectid = from.objectid;
        key.min_type = from.type;
        key.min_offset = from.offset;
        key.max_objectid = to.objectid;
        key.max_type = to.type;
        key.max_offset = to.offset;
        key.max_transid = UINT64_MAX;
        key.nr_items = UINT32_MAX;
        args->buf_size = kSearchBuffer;
        if (::ioctl(fd, BTRFS_IOC_TREE_SEARCH_V2, args) != 0) return false;
        if (key.nr_items == 0) return true;
        std::size_t at = 0;
        btrfs_ioctl_search_header header{};
        for (std::uint32_t i = 0; i < key.nr_items; ++i) {
            if (at + sizeof header > kSearchBuffer) return errno = EIO, false;
            std::memcpy(&header, args->buf + at, sizeof header);
            at += sizeof header;
            if (at + header.len > kSearchBuffer) return errno = EIO, false;
            if (!item(header, args->buf + at)) return true;
            at += header.len;
        }
        // Go on after the last key seen.
        from = {header.objectid, header.type, header.offset};
        if (from.offset != UINT64_MAX) {
            ++from.offset;
        } else if (from.type != 255) {
            ++from.type;
            from.offset = 0;
        } else if (from.objectid != UINT64_MAX) {
            ++from.objectid;
            from.type = 0;
            from.offset = 0;
        } else {
            return true;
        }
        if (from.objectid > to.objectid) return true;
    }
}

template <typename Item>
Item readItem(const void* data, std::size_t length) {
    Item item{};
    std::memcpy(&item, data, std::min(length, sizeof item));
    return item;
}

// The data extents that more than one file extent item refers to, with how
// many: reflinked copies, and the pieces of one extent a rewrite split.
std::optional<std::map<std::uint64_t, std::uint64_t>> referencedMoreThanOnce(int fd) {
    std::map<std::uint64_t, std::uint64_t> refs;
    const bool read = searchTree(fd, BTRFS_EXTENT_TREE_OBJECTID, {0, BTRFS_EXTENT_ITEM_KEY, 0},
                                 {UINT64_MAX, BTRFS_EXTENT_ITEM_KEY, UINT64_MAX},
                                 [&](const btrfs_ioctl_search_header& header, const unsigned char* data) {
                                     if (header.type != BTRFS_EXTENT_ITEM_KEY) return true;
                                     const auto extent = readItem<btrfs_extent_item>(data, header.len);
                                     if ((extent.flags & BTRFS_EXTENT_FLAG_DATA) && extent.refs > 1)
                                         refs[header.objectid] = extent.refs;
                                     return true;
                                 });
    if (!read) return std::nullopt;
    return refs;
}

// One file extent item as FIEMAP would tell it.
struct ItemExtent {
    FileExtent extent;
    std::uint64_t diskBytenr = 0;  // the data extent it refers to (0: none, inline)
    bool unwritten = false;        // preallocated
};

// The file's extents as FIEMAP lists them: items that follow one another in
// the file and on the device, with the same flags, are one extent.
void addExtent(std::vector<FileExtent>& extents, std::vector<bool>& unwritten, const FileExtent& extent,
               bool isUnwritten) {
    if (!extents.empty()) {
        FileExtent& last = extents.back();
        if (last.placed && extent.placed && last.logical + last.length == extent.logical &&
            last.physical + last.length == extent.physical && last.shared == extent.shared &&
            last.encoded == extent.encoded && unwritten.back() == isUnwritten) {
            last.length += extent.length;
            return;
        }
    }
    extents.push_back(extent);
    unwritten.push_back(isUnwritten);
}

// A regular file with a name as its subvolume's tree lists it: its inode
// item's fields that the scan reads, and its file extent items.
struct ListedFile {
    std::uint64_t inode = 0, generation = 0, size = 0, flags = 0;
    std::uint32_t mode = 0;
    std::vector<ItemExtent> items;
};

// The regular files with a name of one stretch of inode numbers, in their
// order; the search's errno where it failed.
struct ListedPart {
    std::vector<ListedFile> files;
    int error = 0;
};

ListedPart listPart(int fd, std::uint64_t tree, std::uint64_t first, std::uint64_t last) {
    ListedPart part;
    bool inFile = false;  // the last inode item seen is a regular file's with a name, the last of `files`
    const bool read = searchTree(
        fd, tree, {first, BTRFS_INODE_ITEM_KEY, 0}, {last, BTRFS_EXTENT_DATA_KEY, UINT64_MAX},
        [&](const btrfs_ioctl_search_header& header, const unsigned char* data) {
            if (header.type == BTRFS_INODE_ITEM_KEY) {
                const auto item = readItem<btrfs_inode_item>(data, header.len);
                // A file without a name is being deleted (held open only): the walk never sees it.
                inFile = S_ISREG(item.mode) && item.nlink > 0;
                if (inFile) {
                    ListedFile& file = part.files.emplace_back();
                    file.inode = header.objectid;
                    file.generation = item.generation;
                    file.size = item.size;
                    file.flags = item.flags;
                    file.mode = item.mode;
                }
                return true;
            }
            if (header.type != BTRFS_EXTENT_DATA_KEY || !inFile || header.objectid != part.files.back().inode)
                return true;
            const auto item = readItem<btrfs_file_extent_item>(data, header.len);
            ItemExtent seen;
            seen.extent.logical = header.offset;
            if (item.type == BTRFS_FILE_EXTENT_INLINE) {
                // Data kept in the tree itself has no place of its own on the device.
                seen.extent.length = item.ram_bytes;
                seen.extent.placed = false;
            } else {
                // No data extent: a hole.
                if (item.disk_bytenr == 0) return true;
                seen.diskBytenr = item.disk_bytenr;
                seen.extent.encoded = item.compression != 0;
                // A compressed extent is told where its whole data lies, the others where their part begins.
                seen.extent.physical = item.disk_bytenr + (seen.extent.encoded ? 0 : item.offset);
                seen.extent.length = item.num_bytes;
                seen.unwritten = item.type == BTRFS_FILE_EXTENT_PREALLOC;
            }
            part.files.back().items.push_back(seen);
            return true;
        });
    if (!read) part.error = errno;
    return part;
}

// The highest inode number the subvolume's tree holds from `first` on, found
// by searches of one item each; nothing when it holds none, errno set where
// a search failed.
std::optional<std::uint64_t> highestInode(int fd, std::uint64_t tree, std::uint64_t first, bool& failed) {
    // The first inode number at or after `from` that has an item, if any.
    const auto firstFrom = [&](std::uint64_t from) -> std::optional<std::uint64_t> {
        std::optional<std::uint64_t> found;
        if (!searchTree(fd, tree, {from, 0, 0}, {BTRFS_LAST_FREE_OBJECTID, 255, UINT64_MAX},
                        [&](const btrfs_ioctl_search_header& header, const unsigned char*) {
                            found = header.objectid;
                            return false;
                        }))
            failed = true;
        return found;
    };
    failed = false;
    std::optional<std::uint64_t> low = firstFrom(first);
    if (!low) return std::nullopt;
    std::uint64_t high = BTRFS_LAST_FREE_OBJECTID + 1;  // none at or above it
    while (!failed && high - *low > 1) {
        const std::uint64_t middle = *low + (high - *low) / 2;
        if (const auto found = firstFrom(middle))
            low = found;
        else
            high = middle;
    }
    return low;
}

// Inode numbers per part: about a thousand files where they lie close, and
// no more than a few thousand parts however far apart they lie.
constexpr std::uint64_t kInodesPerPart = 1024;
constexpr std::uint64_t kMostParts = 4096;
// Readers, and parts each lists ahead of the files handed on. Each search
// waits on the tree's blocks one after another: what it costs is the disk's
// time to answer, and sixteen at once keep a disk's queue busy.
constexpr unsigned kReaders = 16;
constexpr std::size_t kPartsAhead = 4;

// btrfs' handle of an inode: its number, its subvolume's tree and its generation (8, 8, 4 bytes).
constexpr int kBtrfsHandleWithoutParent = 0x4d;

class BtrfsScan final : public FileScan {
public:
    BtrfsScan(UniqueFd root, const struct stat& rootInfo, std::uint64_t tree)
        : rootFd_(std::move(root)), rootInfo_(rootInfo), tree_(tree) {}
    ScanTally scan(std::uint64_t after, const ScanBounds& bounds, const ScanVisitor& visit) override;
    std::uint64_t blockSize() const override { return static_cast<std::uint64_t>(rootInfo_.st_blksize); }

private:
    UniqueFd rootFd_;
    struct stat rootInfo_;
    std::uint64_t tree_;  // the mounted subvolume's
};

ScanTally BtrfsScan::scan(std::uint64_t afterInode, const ScanBounds& bounds, const ScanVisitor& visit) {
    ScanTally tally;
    const int rootFd = rootFd_.get();
    const std::uint64_t tree = tree_;
    // What the moves and writes have left in memory goes into the trees first.
    ::syncfs(rootFd);
    // The extent tree, read beside the subvolume's first parts.
    auto sharedRead = std::async(std::launch::async, [&] {
        auto refs = referencedMoreThanOnce(rootFd);
        return std::make_pair(std::move(refs), errno);
    });

    const std::uint64_t first = std::max<std::uint64_t>(afterInode + 1, BTRFS_FIRST_FREE_OBJECTID);
    bool failed = false;
    const std::optional<std::uint64_t> last = highestInode(rootFd, tree, first, failed);
    if (failed) {
        tally.error = "the subvolume's tree cannot be read: " + std::string(std::strerror(errno));
        return tally;
    }
    // The stretch from `first` to `last` cut into parts, read ahead by a few readers at once and taken in order.
    const std::uint64_t span = last ? *last - first + 1 : 0;
    const std::uint64_t width = std::max(kInodesPerPart, span / kMostParts + 1);
    const std::size_t parts = static_cast<std::size_t>((span + width - 1) / width);
    std::vector<unsigned> laneOf(parts);
    for (std::size_t i = 0; i < parts; ++i) laneOf[i] = static_cast<unsigned>(i % kReaders);
    OrderedReads<ListedPart> reads(std::move(laneOf), kReaders, kPartsAhead, [&](std::size_t i) {
        const std::uint64_t from = first + i * width;
        return listPart(rootFd, tree, from, std::min(*last, from + width - 1));
    });
    const auto [shared, sharedError] = sharedRead.get();
    if (!shared) {
        tally.error = "the extent tree cannot be read: " + std::string(std::strerror(sharedError));
        return tally;
    }

    std::vector<FileExtent> extents;
    std::vector<bool> unwritten;
    std::map<std::uint64_t, std::uint64_t> ownRefs;  // of the file in hand, per shared extent
    ScanStops stops(bounds);
    for (std::size_t part = 0; part < reads.count(); ++part) {
        const ListedPart listed = reads.take();
        if (listed.error) {
            tally.error = "the subvolume's tree cannot be read: " + std::string(std::strerror(listed.error));
            return tally;
        }
        for (const ListedFile& listedFile : listed.files) {
            if (stops.stopNow(tally)) return tally;
            // An extent is shared unless every reference to it is one of this file's own items.
            ownRefs.clear();
            for (const ItemExtent& seen : listedFile.items)
                if (seen.diskBytenr && shared->count(seen.diskBytenr)) ++ownRefs[seen.diskBytenr];
            extents.clear();
            unwritten.clear();
            for (ItemExtent seen : listedFile.items) {
                if (seen.diskBytenr)
                    if (const auto refs = shared->find(seen.diskBytenr); refs != shared->end())
                        seen.extent.shared = ownRefs[seen.diskBytenr] < refs->second;
                addExtent(extents, unwritten, seen.extent, seen.unwritten);
            }
            ScannedFile file;
            file.inode = listedFile.inode;
            file.generation = static_cast<std::uint32_t>(listedFile.generation);
            file.size = listedFile.size;
            file.mode = listedFile.mode;
            if (listedFile.flags & kBtrfsInodeImmutable) file.flags |= FS_IMMUTABLE_FL;
            if (listedFile.flags & kBtrfsInodeAppend) file.flags |= FS_APPEND_FL;
            file.handle.type = kBtrfsHandleWithoutParent;
            file.handle.length = 20;
            std::memcpy(file.handle.bytes.data(), &listedFile.inode, 8);
            std::memcpy(file.handle.bytes.data() + 8, &tree, 8);
            std::memcpy(file.handle.bytes.data() + 16, &file.generation, 4);
            FilePieces pieces;
            for (const FileExtent& extent : extents) pieces.add(extent);
            file.pieces = &pieces;
            ++tally.files;
            if (!visit(file)) return tally;
        }
    }
    return tally;
}

}  // namespace

std::unique_ptr<FileScan> openBtrfsScan(const ScanTarget& target, std::string& why) {
    UniqueFd root;
    struct stat rootInfo {};
    if (!openScanRoot(target, root, rootInfo, why)) return nullptr;
    // A subvolume's tree is read whole: a mount of a folder below its root is walked.
    if (rootInfo.st_ino != BTRFS_FIRST_FREE_OBJECTID) {
        why = "a folder below a subvolume's root is mounted there";
        return nullptr;
    }
    btrfs_ioctl_ino_lookup_args lookup{};
    lookup.treeid = 0;
    lookup.objectid = BTRFS_FIRST_FREE_OBJECTID;
    if (::ioctl(root.get(), BTRFS_IOC_INO_LOOKUP, &lookup) != 0) {
        why = "the subvolume of the mount point cannot be read: " + std::string(std::strerror(errno));
        return nullptr;
    }
    // A kernel without the tree search (or the extent tree out of reach): the walk reads it.
    btrfs_ioctl_search_args_v2 probe{};
    probe.key.tree_id = BTRFS_EXTENT_TREE_OBJECTID;
    probe.key.max_objectid = 0;
    probe.key.max_type = 0;
    probe.key.max_offset = 0;
    probe.key.max_transid = UINT64_MAX;
    probe.key.nr_items = 1;
    probe.buf_size = 0;
    if (::ioctl(root.get(), BTRFS_IOC_TREE_SEARCH_V2, &probe) != 0 && errno != EOVERFLOW) {
        why = "the kernel searches no btrfs trees: " + std::string(std::strerror(errno));
        return nullptr;
    }
    return std::make_unique<BtrfsScan>(std::move(root), rootInfo, lookup.treeid);
}

}  // namespace disks
