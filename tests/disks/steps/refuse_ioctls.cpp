// refuse_ioctls PROGRAM ARG...: runs PROGRAM with the defragmentation and
// trim ioctls (EXT4_IOC_MOVE_EXT, BTRFS_IOC_DEFRAG_RANGE, FITRIM) refused with
// EPERM by a seccomp filter, as a unit's SystemCallFilter refuses what it does
// not list. The tools the program starts inherit the filter.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <linux/audit.h>
#include <linux/btrfs.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct MoveExtent {
    std::uint32_t reserved, donorFd;
    std::uint64_t origStart, donorStart, length, movedLength;
};
constexpr std::uint32_t kExt4MoveExtents = _IOWR('f', 15, MoveExtent);
constexpr std::uint32_t kBtrfsDefragRange = BTRFS_IOC_DEFRAG_RANGE;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: refuse_ioctls PROGRAM ARG...\n", stderr);
        return 64;
    }
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kExt4MoveExtents, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kBtrfsDefragRange, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(FITRIM), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::perror("refuse_ioctls: seccomp");
        return 70;
    }
    ::execv(argv[1], argv + 1);
    std::perror("refuse_ioctls: exec");
    return 70;
}
