/*
 * Holds the engine's usage texts and tells whether a command line asks for help. The long help
 * begins with the short usage, so a change to a command's form shows in both, while the
 * descriptions under it are kept by hand.
 */
#include "engine/EngineUsage.h"

namespace disks {

std::string engineUsage() {
    // The text ends with its own line break, and the long help relies on that when it goes on from
    // here.
    return "usage: tidewick-disks [--service] [--progress] [--report FILE] scandskw /A [/N] [--plan]\n"
           "                      [--only UUID=...]...\n"
           "       tidewick-disks [--service] [--progress] [--report FILE] defrag /ALL [/U | /Q] [/DETAILED] "
           "[/NOPROMPT] [--plan]\n"
           "                      [--only UUID=...]...\n"
           "       tidewick-disks status [--json]\n"
           "       tidewick-disks map MOUNT\n"
           "       tidewick-disks --help\n";
}

// The config path and the exit codes are typed out in this text, not taken from kDefaultConfigPath
// and ExitCode, so a change to either must be made here as well.
std::string engineHelp() {
    return engineUsage() +
           "\n"
           "Checks and optimises the local filesystems that /etc/tidewick/disks.conf chooses,\n"
           "one step at a time, at the lowest priority.\n"
           "\n"
           "Commands:\n"
           "  scandskw /A [/N]    check each filesystem's error record; exit 1 when a problem is found (root)\n"
           "  defrag /ALL         optimise: trim, defragment files, consolidate free space (root)\n"
           "    /U                  files only, the normal run\n"
           "    /Q                  free space only\n"
           "    /DETAILED           also print the tools' own lines (or /DETAILS)\n"
           "    /NOPROMPT           taken and ignored: the engine never asks\n"
           "  --plan              with scandskw or defrag: print what would be done and why, change nothing (any "
           "user)\n"
           "  --only UUID=U       with scandskw or defrag, repeatable: only the filesystems with these UUIDs,\n"
           "                      judged as in a whole run; one the run leaves out is refused (64)\n"
           "  status [--json]     what the last runs found and did, and what the next will do (any user)\n"
           "  map MOUNT           make the picture of MOUNT's space now (root)\n"
           "  --help, -h, help    print this help\n"
           "\n"
           "Options, before scandskw or defrag:\n"
           "  --progress          also print the progress events and findings\n"
           "  --report FILE       also write every line to FILE, the last one \"@exit N\"\n"
           "  --service           as the system units start it: TIDEWICK_DISKS_CONF is ignored\n"
           "\n"
           "Exit codes: 0 done, 1 a problem found, 2 a step failed, 3 not permitted, 4 stopped, 64 usage.\n"
           "Root may name another config in TIDEWICK_DISKS_CONF. More: man tidewick-disks, man disks.conf.\n";
}

bool asksForHelp(const std::vector<std::string>& words) {
    // A plain "help" counts only in first place, because later it may be an operand, as in "map
    // help". The dashed forms count in any place, so "defrag /ALL --help" prints the help and an
    // empty command line does not.
    if (!words.empty() && words.front() == "help") return true;
    for (const std::string& word : words)
        if (word == "--help" || word == "-h") return true;
    return false;
}

}  // namespace disks
