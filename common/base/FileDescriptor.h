#pragma once

// A file descriptor that closes itself, so that no early return leaks one,
// the write loop that every file the engine writes goes through, and the one
// way the engine replaces a file that others read.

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

// Makes the file's folder when missing and replaces the file with `text`, so
// that a reader, or a machine that loses power, sees the old file or the new
// one whole: written to `temporary` beside it (0644, never through a link),
// flushed, renamed over it, and the rename flushed. The caller keeps two
// writers of one temporary name apart; an empty `temporary` gives each write
// a name of its own. False, with the reason in `error`, when it could not:
// the old file then stays as it was.
bool replaceFile(const std::string& path, std::string temporary, std::string_view text, std::string& error);

}  // namespace disks
