#pragma once

// A file descriptor that closes itself, so that no early return leaks one,
// the write loop that every file the engine writes goes through, the read
// loop that every small file it reads goes through, and the one way the
// engine replaces a file that others read.

#include "base/Result.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace disks {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);
    // Closes it now, for a caller that must know whether the close failed
    // (it can report a write error late); true when there was nothing to close.
    bool close();

private:
    int fd_ = -1;
};

// All of `text`, going on after a signal and a short write; false with errno set when it cannot.
bool writeAll(int fd, std::string_view text);

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// What is left of `fd` up to its end, going on after a signal: at most
// `limit` bytes, the rest left unread. The failure's what is `what`
// ("PATH: cannot be read").
Result<std::string> readAll(int fd, const std::string& what, std::size_t limit = kNoLimit);

// The whole file at `path` (opened read-only, close-on-exec, with `flags`
// added: O_NOFOLLOW, O_NONBLOCK ...), at most `limit` bytes. A file that is
// not there fails with ENOENT, which a caller that takes a missing file as
// nothing kept looks for.
Result<std::string> readWholeFile(const std::string& path, int flags = 0, std::size_t limit = kNoLimit);

// Makes the file's folder when missing and replaces the file with `text`, so
// that a reader, or a machine that loses power, sees the old file or the new
// one whole: written to `temporary` beside it (0644, never through a link),
// flushed, renamed over it, and the rename flushed. The caller keeps two
// writers of one temporary name apart; an empty `temporary` gives each write
// a name of its own. A failure says why ("PATH: cannot write: ..."): the old
// file then stays as it was.
Result<void> replaceFile(const std::string& path, std::string temporary, std::string_view text);

}  // namespace disks
