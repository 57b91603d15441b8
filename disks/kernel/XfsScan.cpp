// The files of a mounted xfs from its inode table: bulkstat lists every
// inode in use, and each regular file with data is opened by its handle for
// its extents. No folder is read and no name is looked up.

#include "kernel/FileMap.h"
#include "kernel/TableScans.h"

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

// As many inodes as one call lists: 192 KiB of answer.
constexpr std::uint32_t kBulkBatch = 1024;

// xfs's file handle of an inode by number and generation, the 64-bit form
// its exportfs decodes whatever the filesystem's inode numbers.
constexpr int kXfsHandleIno64Gen = 0x81;
struct XfsHandle {
    file_handle header;
    unsigned char id[12];  // the inode number (8 bytes) and generation (4), unaligned
};

// Opens the file by its handle, read-only, never blocking on a lease; the
// kernel refuses (ESTALE) an inode number since freed or given a new generation.
UniqueFd openByHandle(int mountFd, std::uint64_t inode, std::uint32_t generation) {
    XfsHandle handle{};
    handle.header.handle_bytes = sizeof handle.id;
    handle.header.handle_type = kXfsHandleIno64Gen;
    std::memcpy(handle.id, &inode, sizeof inode);
    std::memcpy(handle.id + sizeof inode, &generation, sizeof generation);
    return UniqueFd(::open_by_handle_at(mountFd, &handle.header, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

}  // namespace

std::optional<WalkTally> scanXfsFiles(const ScanRoot& root, const WalkBounds& bounds, std::uint64_t afterInode,
                                      const ScanVisitor& visit) {
    // Bulkstat lists the whole filesystem: a mount of a folder below its root is walked.
    if (root.fsRoot != "/") return std::nullopt;
    WalkTally tally;
    UniqueFd rootFd;
    struct stat rootInfo {};
    if (!openScanRoot(root, rootFd, rootInfo, tally.rootError)) return tally;

    std::vector<unsigned char> buffer(sizeof(XfsBulkIreq) + kBulkBatch * sizeof(XfsBulkstat));
    auto* request = reinterpret_cast<XfsBulkIreq*>(buffer.data());
    const auto* listed = reinterpret_cast<const XfsBulkstat*>(buffer.data() + sizeof(XfsBulkIreq));
    std::uint64_t next = afterInode + 1;
    ScanStops stops(bounds);
    bool first = true;
    for (;;) {
        std::memset(request, 0, sizeof *request);
        request->ino = next;
        request->icount = kBulkBatch;
        if (::ioctl(rootFd.get(), kXfsIocBulkstat, buffer.data()) != 0) {
            // A kernel without the call (before 5.2): the walk reads it.
            if (first && (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP)) return std::nullopt;
            tally.rootError = "the inode table cannot be read: " + std::string(std::strerror(errno));
            return tally;
        }
        first = false;
        if (request->ocount == 0) return tally;
        next = request->ino;
        for (std::uint32_t i = 0; i < request->ocount; ++i) {
            const XfsBulkstat& inode = listed[i];
            // A file without a name is being deleted (held open only): the walk never sees it.
            if (!S_ISREG(inode.mode) || inode.nlink == 0 || inode.ino <= afterInode) continue;
            if (stops.stopNow(tally)) return tally;
            if (tally.files >= bounds.maxFiles) {
                tally.fileLimit = true;
                return tally;
            }
            struct stat info {};
            info.st_ino = static_cast<ino_t>(inode.ino);
            info.st_mode = inode.mode;
            info.st_nlink = inode.nlink;
            info.st_size = static_cast<off_t>(inode.size);
            info.st_blksize = static_cast<blksize_t>(inode.blksize ? inode.blksize : rootInfo.st_blksize);
            info.st_dev = rootInfo.st_dev;
            TableFile file;
            file.inode = inode.ino;
            file.generation = inode.gen;
            file.info = &info;
            if (inode.xflags & FS_XFLAG_IMMUTABLE) file.flags |= FS_IMMUTABLE_FL;
            if (inode.xflags & FS_XFLAG_APPEND) file.flags |= FS_APPEND_FL;
            UniqueFd fd;
            if (inode.size > 0) {
                fd = openByHandle(rootFd.get(), inode.ino, inode.gen);
                struct stat now {};
                if (!fd) {
                    const int error = errno;
                    // The call itself refused (no CAP_DAC_READ_SEARCH, a system call
                    // filter): no file can be read this way. Before any file the
                    // walk reads them instead; after, the figure would be a part's.
                    if (error == EPERM || error == EACCES || error == ENOSYS || error == EOPNOTSUPP) {
                        if (tally.files == 0) return std::nullopt;
                        tally.rootError = "files cannot be opened by handle: " + std::string(std::strerror(error));
                        return tally;
                    }
                    if (error == EWOULDBLOCK)
                        ++tally.wouldBlock;
                    else
                        ++tally.unreadable;
                    continue;
                }
                // The inode the handle gave must still be the regular file listed, on this filesystem.
                if (::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != info.st_ino ||
                    now.st_dev != rootInfo.st_dev) {
                    ++tally.unreadable;
                    continue;
                }
                info = now;
                file.fd = fd.get();
            }
            std::optional<FilePieces> pieces;
            if (fd) pieces = readFilePieces(fd.get());
            if (pieces) file.pieces = &*pieces;
            ++tally.files;
            if (!visit(file)) return tally;
        }
    }
}

}  // namespace disks
