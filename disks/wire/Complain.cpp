#include "wire/Complain.h"

#include "wire/LineProtocol.h"

#include <unistd.h>

namespace disks {

void complain(const std::string& text) {
    const std::string line = "tidewick-disks: " + oneLine(text) + "\n";
    // Nothing is left to tell a failed write to.
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

}  // namespace disks
