// The files of a mounted xfs from its inode table: bulkstat lists every
// inode in use, and each regular file with data is opened by its handle for
// its extents. No folder is read and no name is looked up.

#include "kernel/FileMap.h"
#include "kernel/FileScan.h"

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

class XfsScan final : public FileScan {
public:
    XfsScan(UniqueFd root, const struct stat& rootInfo) : rootFd_(std::move(root)), rootInfo_(rootInfo) {}
    ScanTally scan(std::uint64_t after, const ScanBounds& bounds, const ScanVisitor& visit) override;
    std::uint64_t blockSize() const override { return static_cast<std::uint64_t>(rootInfo_.st_blksize); }

private:
    UniqueFd rootFd_;
    struct stat rootInfo_;
};

ScanTally XfsScan::scan(std::uint64_t afterInode, const ScanBounds& bounds, const ScanVisitor& visit) {
    ScanTally tally;
    const int rootFd = rootFd_.get();
    std::vector<unsigned char> buffer(sizeof(XfsBulkIreq) + kBulkBatch * sizeof(XfsBulkstat));
    auto* request = reinterpret_cast<XfsBulkIreq*>(buffer.data());
    const auto* listed = reinterpret_cast<const XfsBulkstat*>(buffer.data() + sizeof(XfsBulkIreq));
    std::uint64_t next = afterInode + 1;
    ScanStops stops(bounds);
    for (;;) {
        std::memset(request, 0, sizeof *request);
        request->ino = next;
        request->icount = kBulkBatch;
        if (::ioctl(rootFd, kXfsIocBulkstat, buffer.data()) != 0) {
            tally.error = "the inode table cannot be read: " + std::string(std::strerror(errno));
            return tally;
        }
        if (request->ocount == 0) return tally;
        next = request->ino;
        for (std::uint32_t i = 0; i < request->ocount; ++i) {
            const XfsBulkstat& inode = listed[i];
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
            UniqueFd fd;
            if (inode.size > 0) {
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
            }
            std::optional<FilePieces> pieces;
            if (fd) pieces = readFilePieces(fd.get());
            if (pieces) file.pieces = &*pieces;
            ++tally.files;
            if (!visit(file)) return tally;
        }
    }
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
    return std::make_unique<XfsScan>(std::move(root), rootInfo);
}

}  // namespace disks
