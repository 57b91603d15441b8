/*
 * Works on one line or one number at a time and keeps no state between calls, so the order of
 * calls is free.
 */
#include "kernel/TextScan.h"

#include <cstdio>

namespace disks {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The first match counts, even inside a longer word: "errors:" is also found in
// "uncorrectable_errors:".
std::optional<std::uint64_t> numberAfter(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    return parseNumber(line.substr(at + key.size()));
}

std::string withoutTerminalCodes(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
            // Past ESC and '[', runs to the sequence's final byte, which the loop's own ++i then
            // skips; a sequence cut off by the line's end drops the rest.
            i += 2;
            while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
            continue;
        }
        out += line[i] == '\t' ? ' ' : line[i];
    }
    return out;
}

std::string humanBytes(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 is divided once and gives "1.5 KiB"; the bound on `unit` keeps the index at PiB, the
    // last entry.
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace disks
