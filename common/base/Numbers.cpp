/*
 * Isolates the first digit run for parseDigits, which refuses an empty one, so "abc" and "-5" both
 * give nothing.
 */
#include "base/Numbers.h"

namespace disks {

std::optional<std::uint64_t> parseNumber(const std::string& text) {
    const std::size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos) return std::nullopt;
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return parseDigits<std::uint64_t>(std::string_view(text).substr(at, end - at));
}

}  // namespace disks
