#pragma once

// The mount table as the kernel gives it (/proc/self/mountinfo), read with
// libmount so that the kernel's octal escapes in mount points are decoded the
// one right way.

#include "base/Result.h"
#include "model/Model.h"

#include <optional>
#include <string>
#include <vector>

namespace disks {

inline constexpr const char* kMountInfoPath = "/proc/self/mountinfo";

// Every line of a mountinfo file; a failure says why the file cannot be read.
Result<std::vector<MountEntry>> readMountTable(const std::string& path);

// Whether a comma-separated option list holds `name`, alone or as "name=value"
// ("discard" is found in "rw,discard=async", not in "rw,nodiscard").
bool hasMountOption(const std::string& options, const std::string& name);

}  // namespace disks
