#pragma once

// The names under which the two programs keep their settings. The store is
// all that the runner and the configurator share, so both name their entries
// from here alone. The store matches names without regard to letter case.
namespace SettingsKeys {

constexpr const char* App = "Tidewick";
constexpr const char* Section = "Properties";

constexpr const char* TimesRan = "TimesRan";
constexpr const char* ScanAndConsolidateOnly = "Scan and Consolidate Only";
constexpr const char* ConsolidateOnly = "Consolidate Only";
constexpr const char* ScanAndFullDefrag = "Scan And Full Defrag";
// One flag in two spellings, both kept as they have always been: the runner reads the first, both programs write
// the second, and the store's case-blind names make them one entry.
constexpr const char* NoScanAndFullDefragAsRead = "No Scan And Full Defrag";
constexpr const char* NoScanAndFullDefrag = "No Scan and Full Defrag";
constexpr const char* Reboot = "Reboot";
constexpr const char* ComputerVoice = "Computer Voice";

}  // namespace SettingsKeys
