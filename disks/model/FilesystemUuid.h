#pragma once

// The form of a filesystem's UUID as blkid gives it: 36 characters of hex
// digits with dashes after the 8th, 12th, 16th and 20th ("0f1e2d3c-..."), or
// vfat's volume serial "ABCD-1234". Nothing else names a filesystem on the
// command line, in a unit's instance or in a file name built from it. Header
// only, so that the broker checks it without linking the plan.

#include <initializer_list>
#include <string>
#include <string_view>

namespace disks {

namespace uuid_form {
constexpr bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool dashesAt(std::string_view text, std::initializer_list<std::size_t> dashes) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = false;
        for (std::size_t at : dashes) dash = dash || at == i;
        if (dash ? text[i] != '-' : !isHex(text[i])) return false;
    }
    return true;
}
}  // namespace uuid_form

constexpr bool isFilesystemUuid(std::string_view text) {
    if (text.size() == 36) return uuid_form::dashesAt(text, {8, 13, 18, 23});
    if (text.size() == 9) return uuid_form::dashesAt(text, {4});
    return false;
}

// The letter case blkid writes: lower case for the long form, upper case for
// vfat's serial. One filesystem then has one spelling, so that two requests
// for it name the same unit and the same report file.
inline std::string canonicalUuid(std::string_view text) {
    std::string out(text);
    const bool upper = text.size() == 9;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace disks
