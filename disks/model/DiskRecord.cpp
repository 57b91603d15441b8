/*
 * Turns health values into words and back through one table, so both directions agree.
 */
#include "model/DiskRecord.h"

#include <array>
#include <utility>

namespace disks {

namespace {
constexpr std::array<std::pair<DiskHealth, const char*>, 4> kWords = {{
    {DiskHealth::Ok, "ok"},
    {DiskHealth::Problem, "problem"},
    {DiskHealth::NotReported, "not-reported"},
    {DiskHealth::NotRead, "not-read"},
}};
}  // namespace

std::string diskHealthWord(DiskHealth health) {
    for (const auto& [known, word] : kWords)
        if (known == health) return word;
    // Reached only by a value outside the table, which then counts as not read.
    return "not-read";
}

std::optional<DiskHealth> diskHealthOf(const std::string& word) {
    for (const auto& [health, known] : kWords)
        if (word == known) return health;
    // Matching is exact: "OK" gives nothing.
    return std::nullopt;
}

}  // namespace disks
