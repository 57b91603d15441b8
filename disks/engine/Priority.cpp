#include "engine/Priority.h"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace disks {

namespace {

// The kernel's IO priority interface (linux/ioprio.h), which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

}  // namespace

Result<void> lowerOwnPriority() {
    std::string problems;
    auto note = [&problems](const char* what) {
        if (!problems.empty()) problems += "; ";
        problems += failureFromErrno(what).message();
    };
    if (::setpriority(PRIO_PROCESS, 0, 19) != 0) note("nice 19");
    sched_param param{};
    param.sched_priority = 0;
    if (::sched_setscheduler(0, SCHED_IDLE, &param) != 0) note("idle CPU policy");
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift) != 0)
        note("idle IO class");
    // Each one's errno is in the words: there is no one errno of them all.
    if (problems.empty()) return {};
    return Failure{0, problems};
}

}  // namespace disks
