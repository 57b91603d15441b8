#pragma once

// The one shape of what an I/O call could not do: the errno the system gave
// (0 when none did, as for a file that is there but not what it must be) and
// what was being done, in words that name the thing ("/var/lib/x: cannot be
// read"). C++20 has no std::expected (it came with C++23); std::error_code
// carries no "what" and std::system_error is an exception, which the engine
// never throws for I/O. A Result must be looked at: one a caller means to
// drop says why beside the (void).

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace disks {

struct Failure {
    int error = 0;     // errno; 0: the system gave none
    std::string what;  // what could not be done, naming the thing
    // "WHAT: ERRNO'S WORDS", or the what alone when there is no errno.
    std::string message() const;
};

// The failure of the call that just set errno.
Failure failureFromErrno(std::string what);

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : held_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return held_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& operator*() { return std::get<0>(held_); }
    const T& operator*() const { return std::get<0>(held_); }
    T* operator->() { return &std::get<0>(held_); }
    const T* operator->() const { return &std::get<0>(held_); }
    // The value, or `otherwise` when there is none.
    T valueOr(T otherwise) const { return ok() ? std::get<0>(held_) : std::move(otherwise); }

    // Only when !ok().
    const Failure& failure() const { return std::get<1>(held_); }
    int error() const { return ok() ? 0 : failure().error; }
    std::string message() const { return ok() ? std::string() : failure().message(); }

private:
    std::variant<T, Failure> held_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    const Failure& failure() const { return *failure_; }
    int error() const { return ok() ? 0 : failure_->error; }
    std::string message() const { return ok() ? std::string() : failure_->message(); }

private:
    std::optional<Failure> failure_;
};

}  // namespace disks
