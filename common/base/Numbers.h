#pragma once

// Reading numbers from text the engine did not write itself (state files,
// sysfs, the tools' lines): never an exception, never a wrapped value.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace disks {

// The whole text, digits only, as a number that fits `Number`; nothing for a
// sign, a blank, anything else, or a number too big.
template <typename Number>
std::optional<Number> parseDigits(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// The first run of digits in `text`, leading blanks allowed before it and
// anything after it ("4096 bytes" is 4096); nothing when it does not fit.
std::optional<std::uint64_t> parseNumber(const std::string& text);

}  // namespace disks
