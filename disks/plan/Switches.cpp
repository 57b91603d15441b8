/*
 * Turns the words of a command line into a Request, or refuses them with a reason in the caller's
 * error string. parseSwitches walks the words once and hands the word after --only to takeOnly,
 * which adds a filesystem to the request. A tool's own slash switches pass through a repeat guard.
 * Missing and conflicting switches are judged after the walk, so the order of the words does not
 * matter.
 */
#include "plan/Switches.h"

#include "model/FilesystemUuid.h"

#include <algorithm>
#include <cctype>

namespace disks {

namespace {

// The lambda takes unsigned char because toupper is undefined for a negative char, which a
// non-ASCII byte could be.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The runner's lines end with a blank, and a blank-separated split may leave
// empty words; they carry nothing.
bool blank(const std::string& word) {
    return std::all_of(word.begin(), word.end(), [](unsigned char c) { return c == ' ' || c == '\t'; });
}

// "UUID=..." after --only, the prefix in any letter case as the switches are.
bool takeOnly(const std::string& word, Request& request, std::string& error) {
    if (upper(word.substr(0, 5)) != "UUID=") {
        error = "--only needs UUID=... after it, not " + word;
        return false;
    }
    // The prefix matched, so the word has at least five characters and substr cannot throw; a bare
    // "UUID=" leaves an empty string for the check below.
    const std::string uuid = word.substr(5);
    if (!isFilesystemUuid(uuid)) {
        error = "--only " + word + ": not a filesystem UUID (36 hex digits and dashes, or vfat's ABCD-1234)";
        return false;
    }
    // Duplicates are compared in canonical form, so one filesystem given twice in different
    // spellings is kept once and is no error.
    const std::string canonical = canonicalUuid(uuid);
    if (std::find(request.only.begin(), request.only.end(), canonical) == request.only.end())
        request.only.push_back(canonical);
    return true;
}

}  // namespace

std::optional<Request> parseSwitches(ToolName tool, const std::vector<std::string>& args, std::string& error) {
    Request request;
    request.tool = tool == ToolName::ScanDisk ? Tool::Check : Tool::Optimise;
    bool all = false, filesOnly = false, freeSpaceOnly = false, seenA = false, seenN = false, noPrompt = false;
    // Success is read from error itself, so the caller must pass it in empty: leftover text would
    // make the first valid slash switch fail.
    auto once = [&error](bool& seen, const std::string& word) {
        if (seen) error = "repeated switch " + word;
        seen = true;
        return error.empty();
    };
    for (auto at = args.begin(); at != args.end(); ++at) {
        const std::string& word = *at;
        if (blank(word)) continue;
        if (word == "--plan") {
            request.planOnly = true;
            continue;
        }
        if (word == "--only") {
            // Takes the next word whatever it is, so a blank after --only is refused by takeOnly,
            // not skipped as elsewhere.
            if (++at == args.end()) {
                error = "--only needs UUID=... after it";
                return std::nullopt;
            }
            if (!takeOnly(*at, request, error)) return std::nullopt;
            continue;
        }
        const std::string name = upper(word);
        bool ok = false;
        if (tool == ToolName::ScanDisk) {
            if (name == "/A")
                ok = once(seenA, word);
            else if (name == "/N")
                ok = once(seenN, word);
        } else {
            // The two spellings of the details switch share one flag, so "/DETAILED /DETAILS"
            // counts as a repeat.
            if (name == "/ALL")
                ok = once(all, word);
            else if (name == "/U")
                ok = once(filesOnly, word);
            else if (name == "/Q")
                ok = once(freeSpaceOnly, word);
            else if (name == "/DETAILED" || name == "/DETAILS")
                ok = once(request.details, word);
            else if (name == "/NOPROMPT")
                ok = once(noPrompt, word);
        }
        // A repeat has already set its own message; an empty error here means that no branch knew
        // the word.
        if (!ok) {
            if (error.empty()) error = "unknown switch or argument " + word;
            return std::nullopt;
        }
    }
    if (tool == ToolName::ScanDisk) {
        if (!seenA) {
            error = "/A is needed";
            return std::nullopt;
        }
        return request;
    }
    if (!all) {
        error = "/ALL is needed";
        return std::nullopt;
    }
    if (filesOnly && freeSpaceOnly) {
        error = "/U and /Q cannot be given together";
        return std::nullopt;
    }
    request.mode = filesOnly       ? OptimiseMode::FilesOnly
                   : freeSpaceOnly ? OptimiseMode::FreeSpaceOnly
                                   : OptimiseMode::Full;
    return request;
}

std::string usageLine(ToolName tool) {
    if (tool == ToolName::ScanDisk) return "usage: scandskw.exe /A /N [--plan] [--only UUID=...]...";
    return "usage: defrag.exe /ALL [/U | /Q] [/DETAILED | /DETAILS] [/NOPROMPT] [--plan] [--only UUID=...]...";
}

}  // namespace disks
