#pragma once

// `tidewick-disks status [--json]`: for any user, from the kept results and
// what the plan says of the next normal run; it reads what answers at once
// and starts no tool.

namespace disks {

// Gives the exit code: 0, or 2 when the mount table cannot be read, 64 for a bad config.
int runStatus(bool json);

}  // namespace disks
