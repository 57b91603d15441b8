#pragma once

// Whether the engine has met its memory bound: the kernel's count of
// processes it ended for want of memory in the engine's own cgroup (the
// unit's, under systemd: the engine and every tool it runs), as that cgroup's
// memory events give it. A count that grew while a step ran means the step
// met the bound: a tool of it, or the engine, was ended by the kernel.

#include <cstdint>
#include <optional>
#include <string>

namespace disks {

// The "oom_kill N" of a memory events file (cgroup v2's memory.events, or
// v1's memory.oom_control); nothing when the file cannot be read or has no count.
std::optional<std::uint64_t> readOomKills(const std::string& eventsFile);

// The events file of the cgroup named in `procCgroup` (the text of
// /proc/self/cgroup) under `cgroupRoot`: the unified hierarchy's
// memory.events, or else the v1 memory controller's memory.oom_control;
// empty when the process is in no cgroup with a memory controller.
std::string memoryEventsFile(const std::string& procCgroup, const std::string& cgroupRoot = "/sys/fs/cgroup");

// The count for the engine's own cgroup now; nothing when it has no memory bound to read.
std::optional<std::uint64_t> ownOomKills();

}  // namespace disks
