// The files of a mounted xfs from its inode table: bulkstat lists every
// inode in use with its count of data extents and its blocks. A file whose
// data lies in one extent cannot be in pieces and, where no file can share
// blocks (reflink off), its layout is that extent's: it is not opened. Every
// other regular file with data is opened by its handle for its extents. No
// folder is read and no name is looked up.

#include "kernel/FileMap.h"
#include "kernel/FileScan.h"
#include "kernel/OrderedReads.h"
#include "kernel/XfsGeometry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace disks {

namespace {

// The kernel's xfs bulkstat call (version 5), as its interface defines it.
struct XfsBulkIreq {
    std::uint64_t ino;  // in: the first inode to list; out: the next to ask for
    std::uint32_t flags;
    std::uint32_t icount;  // in: room for this many
    std::uint32_t ocount;  // out: this many listed
    std::uint32_t agno;
    std::uint64_t reserved[5];
};
static_assert(sizeof(XfsBulkIreq) == 64);

struct XfsBulkstat {
    std::uint64_t ino, size, blocks, xflags;
    std::int64_t atime, mtime, ctime, btime;
    std::uint32_t gen, uid, gid, projectid;
    std::uint32_t atimeNsec, mtimeNsec, ctimeNsec, btimeNsec;
    std::uint32_t blksize, rdev, cowextsizeBlocks, extsizeBlocks;
    std::uint32_t nlink, extents, aextents;
    std::uint16_t version, forkoff;
    std::uint16_t sick, checked, mode, pad2;
    std::uint64_t extents64;
    std::uint64_t pad[6];
};
static_assert(sizeof(XfsBulkstat) == 192);

constexpr unsigned long kXfsIocBulkstat = _IOR('X', 127, XfsBulkIreq);

// Of an inode as bulkstat lists it, what the scan reads: what a stretch holds
// while it waits to be taken is a third of the listing's.
struct ListedInode {
    std::uint64_t ino, size, blocks, xflags;
    std::uint32_t gen, nlink, extents, aextents, blksize;
    std::uint16_t mode;

    explicit ListedInode(const XfsBulkstat& listed)
        : ino(listed.ino),
          size(listed.size),
          blocks(listed.blocks),
          xflags(listed.xflags),
          gen(listed.gen),
          nlink(listed.nlink),
          extents(listed.extents),
          aextents(listed.aextents),
          blksize(listed.blksize),
          mode(listed.mode) {}
};

// The kernel's list of the inode btree's chunks of 64 inodes (version 5).
struct XfsInumbers {
    std::uint64_t startino;   // the chunk's first inode
    std::uint64_t allocmask;  // which of its 64 are in use
    std::uint8_t alloccount, version, padding[6];
};
static_assert(sizeof(XfsInumbers) == 24);
constexpr unsigned long kXfsIocInumbers = _IOR('X', 128, XfsBulkIreq);

// As many inodes as one bulkstat lists (192 KiB of answer), and chunks as one inumbers does.
constexpr std::uint32_t kBulkBatch = 1024;
constexpr std::uint32_t kChunkBatch = 4096;
// How many stretches of about a batch each a reader lists ahead of the files
// handed on: 3.5 MiB of inodes per reader at most.
constexpr std::size_t kStretchesAhead = 64;

// xfs's file handle of an inode by number and generation, the 64-bit form
// its exportfs decodes whatever the filesystem's inode numbers.
constexpr int kXfsHandleIno64Gen = 0x81;
struct XfsHandle {
    file_handle header;
    unsigned char id[12];  // the inode number (8 bytes) and generation (4), unaligned
};

void setHandle(FileHandleBytes& handle, std::uint64_t inode, std::uint32_t generation) {
    handle.type = kXfsHandleIno64Gen;
    handle.length = sizeof inode + sizeof generation;
    std::memcpy(handle.bytes.data(), &inode, sizeof inode);
    std::memcpy(handle.bytes.data() + sizeof inode, &generation, sizeof generation);
}

// Opens the file by its handle, read-only, never blocking on a lease; the
// kernel refuses (ESTALE) an inode number since freed or given a new generation.
UniqueFd openByHandle(int mountFd, const FileHandleBytes& bytes) {
    XfsHandle handle{};
    handle.header.handle_bytes = sizeof handle.id;
    handle.header.handle_type = bytes.type;
    std::memcpy(handle.id, bytes.bytes.data(), sizeof handle.id);
    return UniqueFd(::open_by_handle_at(mountFd, &handle.header, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// The call refused itself (no CAP_DAC_READ_SEARCH, a system call filter): no file can be opened this way.
bool isRefusedCall(int error) { return error == EPERM || error == EACCES || error == ENOSYS || error == EOPNOTSUPP; }

// The pieces of a file that bulkstat shows in a single extent, as FIEMAP would
// list them, without opening it; nothing where the listing alone cannot tell.
// One extent of data and none of attributes in the inode's own list, and no
// block past the end of its data: then its blocks are that extent's, placed
// (the filesystem was synced: no delayed allocation is left) and, with reflink
// off, its own. A file with no extent and no block has no data to map. The
// extent's place on the device is not known: a file in one extent is never
// marked as fragmented, so its place is never asked for.
std::optional<FilePieces> piecesFromListing(const ListedInode& inode, std::uint64_t blockSize) {
    if (inode.aextents != 0 || (inode.xflags & FS_XFLAG_REALTIME)) return std::nullopt;
    const std::uint64_t bytes = inode.blocks * blockSize;
    if (inode.extents == 0 && bytes == 0) return FilePieces();
    const std::uint64_t endOfData = (inode.size + blockSize - 1) / blockSize * blockSize;
    if (inode.extents != 1 || bytes == 0 || bytes > endOfData) return std::nullopt;
    FilePieces pieces;
    FileExtent extent;
    extent.length = bytes;
    pieces.add(extent);
    return pieces;
}

// Where an inode number's allocation group begins in its bits: above the
// group's blocks and the inodes of a block; 64 where the geometry is not known.
unsigned groupShift(const XfsGeometry& geometry) {
    if (geometry.agblocks < 2 || geometry.inodesize == 0 || geometry.blocksize < geometry.inodesize) return 64;
    const unsigned blockBits = 64 - static_cast<unsigned>(__builtin_clzll(geometry.agblocks - 1ull));
    const unsigned inodeBits = 63 - static_cast<unsigned>(__builtin_clzll(geometry.blocksize / geometry.inodesize));
    return blockBits + inodeBits;
}

// A stretch of inode numbers that one reader lists, [first, end), with about
// `expected` inodes in use as the inode btree counted them.
struct InodeStretch {
    std::uint64_t first = 0, end = 0;
    std::uint32_t expected = 0;
    std::uint32_t group = 0;  // the allocation group it lies in
};

// The inodes in use after `after`, cut into stretches of about one call's
// batch each by the chunks inumbers lists, none across two allocation groups
// (an inode number's bits above `groupShift`). The stretches meet end to end
// and the last goes on to the end, so that an inode made since the count lies
// in one of them too. False, with errno set, when the call failed.
bool inodeStretches(int fd, std::uint64_t after, unsigned groupShift, std::vector<InodeStretch>& stretches) {
    const auto groupOf = [&](std::uint64_t inode) {
        return groupShift >= 64 ? 0u : static_cast<std::uint32_t>(inode >> groupShift);
    };
    std::vector<unsigned char> buffer(sizeof(XfsBulkIreq) + kChunkBatch * sizeof(XfsInumbers));
    auto* request = reinterpret_cast<XfsBulkIreq*>(buffer.data());
    const auto* chunks = reinterpret_cast<const XfsInumbers*>(buffer.data() + sizeof(XfsBulkIreq));
    InodeStretch stretch{after + 1, 0, 0, groupOf(after + 1)};
    std::uint64_t next = after + 1;
    for (;;) {
        std::memset(request, 0, sizeof *request);
        request->ino = next;
        request->icount = kChunkBatch;
        if (::ioctl(fd, kXfsIocInumbers, buffer.data()) != 0) return false;
        if (request->ocount == 0) break;
        next = request->ino;
        for (std::uint32_t i = 0; i < request->ocount; ++i) {
            const XfsInumbers& chunk = chunks[i];
            std::uint64_t inUse = chunk.allocmask;
            // A chunk that begins at or before `after`: only its inodes past it.
            if (chunk.startino <= after) {
                const std::uint64_t skipped = after + 1 - chunk.startino;
                inUse = skipped >= 64 ? 0 : inUse & (~0ull << skipped);
            }
            if ((stretch.expected >= kBulkBatch || groupOf(chunk.startino) != stretch.group) &&
                chunk.startino > stretch.first) {
                stretch.end = chunk.startino;
                stretches.push_back(stretch);
                stretch = {chunk.startino, 0, 0, groupOf(chunk.startino)};
            }
            stretch.expected += static_cast<std::uint32_t>(__builtin_popcountll(inUse));
        }
    }
    stretch.end = UINT64_MAX;
    stretches.push_back(stretch);
    return true;
}

// What bulkstat listed of one stretch, in the order of the inode numbers; the
// call's errno where it failed.
struct ListedStretch {
    std::vector<ListedInode> inodes;
    int error = 0;
};

ListedStretch listStretch(int fd, const InodeStretch& stretch) {
    ListedStretch listed;
    std::vector<unsigned char> buffer(sizeof(XfsBulkIreq) + kBulkBatch * sizeof(XfsBulkstat));
    auto* request = reinterpret_cast<XfsBulkIreq*>(buffer.data());
    const auto* inodes = reinterpret_cast<const XfsBulkstat*>(buffer.data() + sizeof(XfsBulkIreq));
    std::uint64_t next = stretch.first;
    for (;;) {
        // As many as the count found, and a few more: the call lists inodes past the stretch's end too.
        const std::size_t wanted =
            stretch.expected > listed.inodes.size() ? stretch.expected - listed.inodes.size() : 0;
        std::memset(request, 0, sizeof *request);
        request->ino = next;
        request->icount = static_cast<std::uint32_t>(std::clamp<std::size_t>(wanted + 8, 16, kBulkBatch));
        if (::ioctl(fd, kXfsIocBulkstat, buffer.data()) != 0) {
            listed.error = errno;
            return listed;
        }
        if (request->ocount == 0) return listed;
        for (std::uint32_t i = 0; i < request->ocount; ++i) {
            if (inodes[i].ino >= stretch.end) return listed;
            listed.inodes.emplace_back(inodes[i]);
        }
        next = request->ino;
    }
}

class XfsScan final : public FileScan {
public:
    XfsScan(UniqueFd root, const struct stat& rootInfo, const XfsGeometry& geometry, bool knowsGeometry)
        : rootFd_(std::move(root)), rootInfo_(rootInfo), geometry_(geometry), knowsGeometry_(knowsGeometry) {}
    ScanTally scan(std::uint64_t after, const ScanBounds& bounds, const ScanVisitor& visit) override;
    std::uint64_t blockSize() const override { return static_cast<std::uint64_t>(rootInfo_.st_blksize); }

private:
    UniqueFd rootFd_;
    struct stat rootInfo_;
    XfsGeometry geometry_;
    bool knowsGeometry_;
};

ScanTally XfsScan::scan(std::uint64_t afterInode, const ScanBounds& bounds, const ScanVisitor& visit) {
    ScanTally tally;
    const int rootFd = rootFd_.get();
    // Blocks can be shared: each file's extents tell which (FIEMAP on its handle).
    const bool mayShare = !knowsGeometry_ || (geometry_.flags & kXfsGeometryReflink);
    // What writes left in memory is given its place first, so that the listing's blocks are placed ones.
    ::syncfs(rootFd);
    std::vector<InodeStretch> stretches;
    if (!inodeStretches(rootFd, afterInode, knowsGeometry_ ? groupShift(geometry_) : 64, stretches)) {
        tally.error = "the inode table cannot be read: " + std::string(std::strerror(errno));
        return tally;
    }
    // The stretches are listed ahead by a few readers at once, and their files handed on in order here.
    // Each allocation group's stretches are listed by one reader, as its inodes are looked up behind one lock.
    const unsigned readers = tableReaders();
    std::vector<unsigned> laneOf;
    for (const InodeStretch& stretch : stretches) laneOf.push_back(stretch.group % readers);
    OrderedReads<ListedStretch> reads(std::move(laneOf), readers, kStretchesAhead,
                                      [&](std::size_t i) { return listStretch(rootFd, stretches[i]); });
    ScanStops stops(bounds);
    for (std::size_t part = 0; part < reads.count(); ++part) {
        const ListedStretch listed = reads.take();
        if (listed.error) {
            tally.error = "the inode table cannot be read: " + std::string(std::strerror(listed.error));
            return tally;
        }
        for (const ListedInode& inode : listed.inodes) {
            // A file without a name is being deleted (held open only): the walk never sees it.
            if (!S_ISREG(inode.mode) || inode.nlink == 0 || inode.ino <= afterInode) continue;
            if (stops.stopNow(tally)) return tally;
            ScannedFile file;
            file.inode = inode.ino;
            file.generation = inode.gen;
            file.size = inode.size;
            file.mode = inode.mode;
            if (inode.xflags & FS_XFLAG_IMMUTABLE) file.flags |= FS_IMMUTABLE_FL;
            if (inode.xflags & FS_XFLAG_APPEND) file.flags |= FS_APPEND_FL;
            setHandle(file.handle, inode.ino, inode.gen);
            std::optional<FilePieces> pieces;
            if (inode.size > 0 && !mayShare) pieces = piecesFromListing(inode, geometry_.blocksize);
            UniqueFd fd;
            if (inode.size > 0 && !pieces) {
                fd = openByHandle(rootFd, file.handle);
                struct stat now {};
                if (!fd) {
                    const int error = errno;
                    // Refused after the open's own look let it through: the figure would be a part's.
                    if (isRefusedCall(error)) {
                        tally.error = "files cannot be opened by handle: " + std::string(std::strerror(error));
                        return tally;
                    }
                    if (error == EWOULDBLOCK)
                        ++tally.wouldBlock;
                    else
                        ++tally.unreadable;
                    continue;
                }
                // The inode the handle gave must still be the regular file listed, on this filesystem.
                if (::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
                    static_cast<std::uint64_t>(now.st_ino) != inode.ino || now.st_dev != rootInfo_.st_dev) {
                    ++tally.unreadable;
                    continue;
                }
                file.size = static_cast<std::uint64_t>(now.st_size);
                file.mode = now.st_mode;
                pieces = readFilePieces(fd.get());
            }
            if (pieces) file.pieces = &*pieces;
            ++tally.files;
            if (!visit(file)) return tally;
        }
    }
    return tally;
}

}  // namespace

std::unique_ptr<FileScan> openXfsScan(const ScanTarget& target, std::string& why) {
    // Bulkstat lists the whole filesystem: a mount of a folder below its root is walked.
    if (target.fsRoot != "/") {
        why = "a folder below the filesystem's root is mounted there";
        return nullptr;
    }
    UniqueFd root;
    struct stat rootInfo {};
    if (!openScanRoot(target, root, rootInfo, why)) return nullptr;
    // A kernel without the call (before 5.2): the walk reads it.
    XfsBulkIreq probe[1 + (sizeof(XfsBulkstat) + sizeof(XfsBulkIreq) - 1) / sizeof(XfsBulkIreq)]{};
    probe[0].icount = 1;
    if (::ioctl(root.get(), kXfsIocBulkstat, probe) != 0) {
        why = "the kernel lists no xfs inodes: " + std::string(std::strerror(errno));
        return nullptr;
    }
    // Files that cannot be opened by handle at all (no CAP_DAC_READ_SEARCH, a
    // system call filter) are walked, rather than measured as none: the root
    // folder's own handle tells.
    int generation = 0;
    FileHandleBytes handle;
    if (::ioctl(root.get(), FS_IOC_GETVERSION, &generation) == 0)
        setHandle(handle, static_cast<std::uint64_t>(rootInfo.st_ino), static_cast<std::uint32_t>(generation));
    if (handle.length == 0 || (!openByHandle(root.get(), handle) && isRefusedCall(errno))) {
        why = "files cannot be opened by handle: " + std::string(std::strerror(errno));
        return nullptr;
    }
    XfsGeometry geometry{};
    const bool knowsGeometry = ::ioctl(root.get(), kXfsIocGeometry, &geometry) == 0 && geometry.blocksize > 0;
    return std::make_unique<XfsScan>(std::move(root), rootInfo, geometry, knowsGeometry);
}

}  // namespace disks
