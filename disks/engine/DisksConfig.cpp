/*
 * Finds, reads and parses the disk tools' settings into a Config. The loader takes the whole file
 * into memory and hands the text to the parser, which goes line by line: cut the comment, trim,
 * split at the first "=", then check the value for its key. The first bad line ends the parse with
 * no Config at all, so a caller never acts on half a file. Settings that no line names keep the
 * defaults of Config.
 */
#include "DisksConfig.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// "#" begins a comment at the start of a line or after a blank; elsewhere it
// belongs to the value ("/mnt/disk#2").
std::string withoutComment(const std::string& line) {
    // "auto = yes # note" is cut to "auto = yes ", and the blank left at the end goes in the
    // caller's trim.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) return line.substr(0, i);
    }
    return line;
}

std::optional<bool> yesNo(const std::string& value) {
    if (value == "yes") return true;
    if (value == "no") return false;
    return std::nullopt;
}

std::optional<int> wholeNumber(const std::string& value, int least, int most) {
    // Nine digits at most keep the number below 1000000000, so neither strtol nor the cast to int
    // can overflow. Leading zeros count towards the nine, and a sign fails the digit check below.
    if (value.empty() || value.size() > 9) return std::nullopt;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const long number = std::strtol(value.c_str(), nullptr, 10);
    if (number < least || number > most) return std::nullopt;
    return static_cast<int>(number);
}

std::optional<Medium> mediumNamed(const std::string& word) {
    if (word == "ssd") return Medium::Ssd;
    if (word == "hdd") return Medium::Hdd;
    if (word == "virtual") return Medium::Virtual;
    return std::nullopt;
}

bool isAbsolutePath(const std::string& value) { return !value.empty() && value[0] == '/'; }

}  // namespace

std::string configPath(uid_t realUid, bool service) {
    return configPath(realUid, service, std::getenv("TIDEWICK_DISKS_CONF"));
}

std::string configPath(uid_t realUid, bool service, const char* overrideValue) {
    // An override that is set but empty counts as none.
    if (realUid == 0 && !service && overrideValue && *overrideValue) return overrideValue;
    return kDefaultConfigPath;
}

std::optional<Config> parseConfig(const std::string& text, const std::string& fileName, std::string& error) {
    Config config;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // Sets the error and gives nullopt, so the parser can return the call directly. The line
    // number is captured by reference and is that of the line in hand.
    auto fail = [&](const std::string& what) {
        error = fileName + ":" + std::to_string(number) + ": " + what;
        return std::nullopt;
    };
    while (std::getline(lines, line)) {
        ++number;
        // getline leaves the "\r" of a CRLF line end, and isBlank does not count it as a blank:
        // without this, "yes\r" would be a bad value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string content = trim(withoutComment(line));
        if (content.empty()) continue;
        // Only the first "=" splits, so a value may hold others: "include = /mnt/a=b" gives the
        // path "/mnt/a=b".
        const std::size_t equals = content.find('=');
        if (equals == std::string::npos) return fail("not a \"key = value\" line: " + content);
        const std::string key = trim(content.substr(0, equals));
        const std::string value = trim(content.substr(equals + 1));
        auto bad = [&](const std::string& expected) {
            return fail("bad value \"" + value + "\" for " + key + " (" + expected + ")");
        };
        if (key == "auto" || key == "mains-only") {
            const auto flag = yesNo(value);
            if (!flag) return bad("yes or no");
            (key == "auto" ? config.automatic : config.mainsOnly) = *flag;
        } else if (key == "include" || key == "exclude") {
            // Each of these lines adds a path to its list, whereas a repeated key with a single
            // value, such as "auto", keeps the last one.
            if (!isAbsolutePath(value)) return bad("an absolute path");
            (key == "include" ? config.include : config.exclude).push_back(value);
        } else if (key == "treat-as") {
            // Walks back to just after the last blank: "/mnt/my disk hdd" splits into the path
            // "/mnt/my disk" and the word "hdd". Without a blank the split reaches 0, the path is
            // empty and the line is refused.
            std::size_t split = value.size();
            while (split > 0 && !isBlank(value[split - 1])) --split;
            const std::string path = trim(value.substr(0, split));
            const auto medium = mediumNamed(value.substr(split));
            if (!medium || !isAbsolutePath(path)) return bad("an absolute path, then ssd, hdd or virtual");
            config.treatAs.push_back({path, *medium});
        } else if (key == "trim-days" || key == "scrub-days" || key == "balance-days") {
            const auto days = wholeNumber(value, 0, 36500);
            if (!days) return bad("a whole number of days, 0 to 36500");
            (key == "trim-days"    ? config.trimDays
             : key == "scrub-days" ? config.scrubDays
                                   : config.balanceDays) = *days;
        } else if (key == "budget-minutes") {
            const auto minutes = wholeNumber(value, 1, 100000);
            if (!minutes) return bad("a whole number of minutes, 1 or more");
            config.budgetMinutes = *minutes;
        } else if (key == "state-dir") {
            if (!isAbsolutePath(value)) return bad("an absolute path");
            config.stateDir = value;
        } else {
            return fail("unknown key \"" + key + "\"");
        }
    }
    return config;
}

std::optional<Config> loadConfig(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Config{};
        error = path + ": cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    struct stat status {};
    // Asking the open descriptor, not the path, judges the same file that is read below. A
    // directory can be opened for reading too, and is turned away here.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return std::nullopt;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal that came before any data is no failure, so the read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = path + ": cannot be read: " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return parseConfig(text, path, error);
}

}  // namespace disks
