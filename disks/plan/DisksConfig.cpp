/*
 * Finds, reads and parses the disk tools' settings, and refuses them when the state folder could
 * not be used. loadConfig opens the file, hands its text to parseConfig and passes the result
 * through withUsableStateDir, so a Config leaves loadConfig only after stateDirUsable has agreed
 * to its folder. Parsing stops at the first bad line. A failure travels as an empty optional, with
 * its words in the caller's `error`. The small helpers at the top each judge one word or path and
 * know nothing of the file around it.
 */
#include "plan/DisksConfig.h"

#include "base/FileDescriptor.h"
#include "base/Numbers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace disks {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Text of blanks alone gives "": `begin` runs up to `end`, and the second loop then has nothing
// left to do.
std::string trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// "#" begins a comment at the start of a line or after a blank; elsewhere it
// belongs to the value ("/mnt/disk#2").
std::string withoutComment(const std::string& line) {
    // "/mnt/a #old" gives "/mnt/a " with its last blank, so the caller has to trim after this and
    // not before.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) return line.substr(0, i);
    }
    return line;
}

// The words must match exactly: "Yes", "true" or "1" give nothing, which parseConfig turns into an
// error.
std::optional<bool> yesNo(const std::string& value) {
    if (value == "yes") return true;
    if (value == "no") return false;
    return std::nullopt;
}

std::optional<int> wholeNumber(const std::string& value, int least, int most) {
    // Nine digits make 999999999 at most, which fits a 32-bit int. Longer text is refused by its
    // length, leading zeros included.
    if (value.size() > 9) return std::nullopt;
    const std::optional<int> number = parseDigits<int>(value);
    if (!number || *number < least || *number > most) return std::nullopt;
    return number;
}

std::optional<Medium> mediumNamed(const std::string& word) {
    if (word == "ssd") return Medium::Ssd;
    if (word == "hdd") return Medium::Hdd;
    if (word == "virtual") return Medium::Virtual;
    return std::nullopt;
}

bool isAbsolutePath(const std::string& value) { return !value.empty() && value[0] == '/'; }

// Keys that set one value: a second line for one of them is a mistake (an
// admin's line above the shipped one, silently overridden), never "the last
// one counts".
bool isSingleValued(const std::string& key) {
    for (const char* single : {"auto", "mains-only", "trim-days", "scrub-days", "balance-days", "measure-days",
                               "budget-minutes", "selftest-days", "selftest", "state-dir"})
        if (key == single) return true;
    return false;
}

// "/var/lib" gives "/var", and "/var" gives "/". The root and a name without a slash give "/" too,
// so a walk upwards ends there.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// When statvfs itself fails the answer is no: only a filesystem known to be read-only counts
// against a path.
bool onReadOnlyFilesystem(const std::string& path) {
    struct statvfs facts {};
    return ::statvfs(path.c_str(), &facts) == 0 && (facts.f_flag & ST_RDONLY);
}

// "UUID=" and the UUID as blkid gives it: letters, digits and dashes.
bool isUuidName(const std::string& value) {
    // Five is the length of "UUID=": the bare prefix is refused, and at most 64 characters may
    // follow it.
    if (value.rfind("UUID=", 0) != 0 || value.size() == 5 || value.size() > 5 + 64) return false;
    return value.find_first_not_of("0123456789abcdefABCDEF-", 5) == std::string::npos;
}

}  // namespace

std::string configPath(uid_t realUid, bool service) {
    return configPath(realUid, service, std::getenv("TIDEWICK_DISKS_CONF"));
}

std::string configPath(uid_t realUid, bool service, const char* overrideValue) {
    // An override that is set but empty counts as not set.
    if (realUid == 0 && !service && overrideValue && *overrideValue) return overrideValue;
    return kDefaultConfigPath;
}

std::optional<Config> parseConfig(const std::string& text, const std::string& fileName, std::string& error) {
    Config config;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    std::map<std::string, int> firstLine;
    // `number` is captured by reference, so the message names the line being read at the moment of
    // the call. The nullopt it returns becomes parseConfig's empty result.
    auto fail = [&](const std::string& what) {
        error = fileName + ":" + std::to_string(number) + ": " + what;
        return std::nullopt;
    };
    while (std::getline(lines, line)) {
        ++number;
        // getline leaves the "\r" of a Windows line end in place, and trim does not count it as a
        // blank: "auto = yes" would otherwise be refused for the value "yes\r".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string content = trim(withoutComment(line));
        if (content.empty()) continue;
        // The first "=" splits the line and later ones belong to the value: "include =
        // UUID=12AB-34CD" gives the key "include" and the value "UUID=12AB-34CD".
        const std::size_t equals = content.find('=');
        if (equals == std::string::npos) return fail("not a \"key = value\" line: " + content);
        const std::string key = trim(content.substr(0, equals));
        const std::string value = trim(content.substr(equals + 1));
        auto bad = [&](const std::string& expected) {
            return fail("bad value \"" + value + "\" for " + key + " (" + expected + ")");
        };
        if (isSingleValued(key)) {
            // emplace leaves an entry that is already there untouched, so on a repeat
            // `first->second` still holds the line of the first use. This comes before the value
            // is judged, so a repeated key is told as such even when its second value is bad.
            const auto [first, isFirst] = firstLine.emplace(key, number);
            if (!isFirst)
                return fail(key + " is given twice, on lines " + std::to_string(first->second) + " and " +
                            std::to_string(number) + "; keep one");
        }
        if (key == "auto" || key == "mains-only") {
            const auto flag = yesNo(value);
            if (!flag) return bad("yes or no");
            (key == "auto" ? config.automatic : config.mainsOnly) = *flag;
        } else if (key == "include" || key == "include-removable") {
            if (!isAbsolutePath(value) && !isUuidName(value)) return bad("an absolute path or UUID=...");
            (key == "include" ? config.include : config.includeRemovable).push_back(value);
        } else if (key == "exclude") {
            // Unlike the include keys, an exclude takes a path only, not "UUID=...".
            if (!isAbsolutePath(value)) return bad("an absolute path");
            config.exclude.push_back(value);
        } else if (key == "treat-as") {
            // Walks back from the end to the last blank: "/mnt/my disk ssd" gives the path
            // "/mnt/my disk" and the word "ssd". Without a blank `split` reaches 0, the path is
            // empty, and the line is refused.
            std::size_t split = value.size();
            while (split > 0 && !isBlank(value[split - 1])) --split;
            const std::string path = trim(value.substr(0, split));
            const auto medium = mediumNamed(value.substr(split));
            if (!medium || !isAbsolutePath(path)) return bad("an absolute path, then ssd, hdd or virtual");
            config.treatAs.push_back({path, *medium});
        } else if (key == "trim-days" || key == "scrub-days" || key == "balance-days" || key == "measure-days") {
            // 0 is a valid interval here: the time since the last run then has nothing to reach,
            // so the planner finds the work due each time it asks.
            const auto days = wholeNumber(value, 0, 36500);
            if (!days) return bad("a whole number of days, 0 to 36500");
            (key == "trim-days"      ? config.trimDays
             : key == "scrub-days"   ? config.scrubDays
             : key == "balance-days" ? config.balanceDays
                                     : config.measureDays) = *days;
        } else if (key == "selftest-days") {
            // A self-test interval starts at 1, so a disk cannot be set to be asked for one at
            // each check.
            const auto days = wholeNumber(value, 1, 36500);
            if (!days) return bad("a whole number of days, 1 to 36500");
            config.selfTestDays = *days;
        } else if (key == "selftest") {
            if (value != "short" && value != "long") return bad("short or long");
            config.selfTestLong = value == "long";
        } else if (key == "budget-minutes") {
            // The planner turns this into seconds in an int: the upper limit of 100000 minutes
            // makes 6000000, which fits.
            const auto minutes = wholeNumber(value, 1, 100000);
            if (!minutes) return bad("a whole number of minutes, 1 or more");
            config.budgetMinutes = *minutes;
        } else if (key == "state-dir") {
            if (!isAbsolutePath(value)) return bad("an absolute path");
            config.stateDir = value;
            // Kept for withUsableStateDir, which runs after parsing and still has to name the
            // line. It reads 0 there as "the default folder, set by no line".
            config.stateDirLine = number;
        } else {
            return fail("unknown key \"" + key + "\"");
        }
    }
    return config;
}

// Climbs from the folder towards the root until stat finds something, and judges that: for
// "/var/lib/a/b" with nothing below "/var/lib", the answer is that of "/var/lib". Nothing is
// created or written on the way. A relative path is refused first, as the climb would judge it by
// the root folder.
bool stateDirUsable(const std::string& stateDir, std::string& why) {
    if (!isAbsolutePath(stateDir)) {
        why = "not an absolute path";
        return false;
    }
    // The folder itself, or else the nearest folder on the way that exists.
    std::string path = stateDir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // True while `path` is still the folder asked for. It picks the wording: "not a folder" for
    // the folder itself, the name of the obstacle for one above it.
    bool itself = true;
    for (;;) {
        struct stat status {};
        // stat follows links, so a symbolic link that leads to a folder passes as that folder.
        if (::stat(path.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                why = itself ? "not a folder" : path + " is not a folder, so it cannot be made";
                return false;
            }
            if (onReadOnlyFilesystem(path)) {
                why =
                    itself ? "on a read-only filesystem" : "cannot be made: " + path + " is on a read-only filesystem";
                return false;
            }
            return true;
        }
        // A user's "--plan" may not see into a root-only folder: root's run will.
        if (errno == EACCES) return true;
        // ENOTDIR: a file on the way, which the walk up finds.
        if (errno != ENOENT && errno != ENOTDIR) {
            // Another error, such as a circle of links, is no sign of a missing folder, so
            // climbing on would hide it behind a parent that looks fine.
            why = path + ": " + std::strerror(errno);
            return false;
        }
        // For "/etc/fstab/x" stat gives ENOTDIR. One step up it finds "/etc/fstab", which is a
        // file, and the reason names it.
        path = parentOf(path);
        itself = false;
    }
}

std::optional<Config> loadConfig(const std::string& path, std::string& error) {
    // The paths are compared as text, so another spelling of the default path counts as a file
    // that was named and must exist.
    return loadConfig(path, path == kDefaultConfigPath ? IfMissing::Defaults : IfMissing::Error, error);
}

namespace {

std::optional<Config> withUsableStateDir(std::optional<Config> config, const std::string& path, std::string& error) {
    // Parsing has failed and `error` already holds its words; they must not be written over.
    if (!config) return config;
    std::string why;
    if (stateDirUsable(config->stateDir, why)) return config;
    // With a line known this reads "FILE:7: state-dir /x cannot be used: ..."; without one the
    // number is left out and "(the default)" follows the folder, so that nobody looks for a line
    // that is not in the file.
    error = path + (config->stateDirLine ? ":" + std::to_string(config->stateDirLine) : std::string()) +
            ": state-dir " + config->stateDir + (config->stateDirLine ? "" : " (the default)") +
            " cannot be used: " + why;
    return std::nullopt;
}

}  // namespace

std::optional<Config> loadConfig(const std::string& path, IfMissing ifMissing, std::string& error) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Defaults are not exempt from the folder check: a machine without a config file still
        // gets an error when the default state folder cannot be used.
        if (errno == ENOENT && ifMissing == IfMissing::Defaults) return withUsableStateDir(Config{}, path, error);
        error = path + (errno == ENOENT ? ": no such file (a config named by TIDEWICK_DISKS_CONF must exist)"
                                        : ": cannot be read: " + std::string(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat status {};
    // Asked of the open descriptor and not of the path, so the file judged is the one read below,
    // even if the name is moved meanwhile. A folder can be opened for reading too, and is turned
    // away here.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = path + ": not a regular file";
        return std::nullopt;
    }
    const Result<std::string> text = readAll(fd.get(), path + ": cannot be read");
    if (!text) {
        error = text.message();
        return std::nullopt;
    }
    return withUsableStateDir(parseConfig(*text, path, error), path, error);
}

}  // namespace disks
