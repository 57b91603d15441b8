/*
 * Captures errno in a Failure at once, and turns it into words only when asked.
 */
#include "base/Result.h"

#include <cerrno>
#include <cstring>

namespace disks {

std::string Failure::message() const {
    if (error == 0) return what;
    return what + ": " + std::strerror(error);
}

Failure failureFromErrno(std::string what) { return Failure{errno, std::move(what)}; }

}  // namespace disks
