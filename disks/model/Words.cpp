/*
 * Turns counts, byte sizes, times and shell words into text for people to read or copy. Each
 * function works from its arguments, and the two time functions also use the process's local time
 * zone. They fall back to the raw number of seconds when a time cannot be broken down or
 * formatted.
 */
#include "model/Words.h"

#include <array>
#include <cstdio>

namespace disks {

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string iecBytes(std::uint64_t bytes) {
    if (bytes < 1024) return plural(bytes, "byte", "bytes");
    constexpr std::array<const char*, 6> units = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1023.96 KiB would print as "1024.0 KiB": the next unit reads better.
    while (value >= 1023.95 && unit + 1 < units.size()) {
        // The largest 64-bit size ends as "16.0 EiB", as the loop stops at the last unit.
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string isoTime(std::time_t when) {
    std::tm local{};
    if (!::localtime_r(&when, &local)) return std::to_string(when);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) return std::to_string(when);
    const long offset = local.tm_gmtoff;
    // The sign is written apart from the figures: -1800 seconds gives "-00:30", where a signed
    // hour of 0 would lose the minus.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + zone;
}

std::string isoDate(std::time_t when) {
    std::tm local{};
    char text[16];
    if (!::localtime_r(&when, &local) || std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0)
        return std::to_string(when);
    return text;
}

std::string shellWord(const std::string& word) {
    // An empty word is not plain and becomes '', as it would otherwise vanish from the command.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789/._-+:@%,=") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace disks
