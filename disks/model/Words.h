#pragma once

// Figures as people read them: sizes in IEC units, counts with their noun in
// the singular or the plural, times in ISO 8601.

#include <cstdint>
#include <ctime>
#include <string>

namespace disks {

// "1 step", "2 steps", "0 steps".
std::string plural(std::uint64_t count, const char* one, const char* many);

// "0 bytes", "1 byte", "1023 bytes", "1.0 KiB", "491.5 MiB", "2.0 TiB".
std::string iecBytes(std::uint64_t bytes);

// The local time with its offset from UTC: "2026-12-18T20:40:35+01:00".
std::string isoTime(std::time_t when);
// The local date: "2026-12-18".
std::string isoDate(std::time_t when);

// One word of a command a user copies into a shell: as it is when it holds
// nothing a shell reads specially ("/dev/sdb1"), else in single quotes with
// each quote of its own closed, escaped and opened again ('/dev/mapper/a b'\''s').
std::string shellWord(const std::string& word);

}  // namespace disks
