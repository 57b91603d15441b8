#pragma once

// A file descriptor that closes itself, so that no early return leaks one,
// and the write loop that every file the engine writes goes through.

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

}  // namespace disks
