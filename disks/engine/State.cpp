/*
 * Keeps what the engine knows of each filesystem in one text file per UUID, made of "key = value"
 * lines. formatState and parseState are the two halves of that format and must change together: a
 * key that only one of them knows is lost at the next read and rewrite. readState and readStates
 * turn files into structs, findUuidByPlace searches the files by device and mount point, and
 * writeState replaces a file whole by way of a temporary one. No lock is taken here, so callers
 * have to keep two writers of one state apart.
 */
#include "State.h"

#include "Output.h"
#include "Results.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

namespace {

// Takes digits only: an empty value, a sign, a blank or a letter gives nothing, which the callers
// store as "not known" or turn into 0.
std::optional<std::time_t> parseTime(const std::string& value) {
    if (value.empty() || value.size() > 19) return std::nullopt;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return static_cast<std::time_t>(std::stoll(value));
}

std::optional<std::uint64_t> parseCount(const std::string& value) {
    if (value.empty() || value.size() > 19) return std::nullopt;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Nineteen digits make at most 9999999999999999999, below the 18446744073709551615 that 64
    // unsigned bits hold, so this conversion cannot overflow.
    return static_cast<std::uint64_t>(std::stoull(value));
}

// Undoes escapeTarget: "\ooo" back to its byte.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Three more characters must follow the backslash; a shorter tail is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            // The first digit stops at 3 so that the value fits one byte: "\377" is 255. "\040"
            // gives 0, 4 and 0, so 4 << 3 = 32, a blank. A backslash before anything else is kept
            // as plain text.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// "error record" -> "error-record": a key holds no blank.
std::string keyOf(const std::string& stepName) {
    std::string key = stepName;
    std::replace(key.begin(), key.end(), ' ', '-');
    return key;
}

// The way back from keyOf. The pair only round-trips for step names without a hyphen of their own:
// "a-b" would come back as "a b" and be filed under another name.
std::string stepOfKey(const std::string& key) {
    std::string name = key;
    std::replace(name.begin(), name.end(), '-', ' ');
    return name;
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

// Any other word gives nothing rather than "no", so a garbled line leaves the fact unknown instead
// of denied.
std::optional<bool> parseYesNo(const std::string& value) {
    if (value == "yes") return true;
    if (value == "no") return false;
    return std::nullopt;
}

// Writes one step's record as lines that share the prefix "result.<step>."; parseRecordLine takes
// the same field names apart again.
void formatRecord(std::ostringstream& out, const std::string& name, const StepRecord& record) {
    const std::string key = "result." + keyOf(name) + ".";
    out << key << "run = " << record.run << "\n";
    out << key << "when = " << record.when << "\n";
    out << key << "outcome = " << outcomeWord(record.outcome) << "\n";
    out << key << "text = " << escapeTarget(record.text) << "\n";
    std::string figures;
    // Only figures that hold a value are written, as blank-separated "name=count" words, so a
    // figure that was not measured stays distinct from one measured as 0. A figure's name must
    // therefore hold neither a blank nor "=".
    for (const FigureField& figure : figureFields())
        if (const auto& value = record.figures.*figure.field)
            figures += (figures.empty() ? "" : " ") + std::string(figure.name) + "=" + std::to_string(*value);
    if (!figures.empty()) out << key << "figures = " << figures << "\n";
}

// Takes one "result.<step>.<field>" line; false when the key is none of them.
bool parseRecordLine(FilesystemState& state, const std::string& key, const std::string& value) {
    if (key.rfind("result.", 0) != 0) return false;
    // The last dot parts step from field. In "result.error-record.when" it stands at 19, so the
    // step is the 12 characters from 7 on, "error-record", and the field is "when".
    const std::size_t dot = key.rfind('.');
    // A dot at 6 or 7 means the step name is absent or empty ("result.run", "result..run"): the
    // line is claimed but stores nothing.
    if (dot <= 7) return true;
    const std::string name = stepOfKey(key.substr(7, dot - 7)), field = key.substr(dot + 1);
    // Makes the record at the first line that names the step; later lines of that step fill the
    // same record, in whatever order they come.
    StepRecord& record = state.results[name];
    if (field == "run")
        record.run = parseTime(value).value_or(0);
    else if (field == "when")
        record.when = parseTime(value).value_or(0);
    else if (field == "outcome")
        record.outcome = parseOutcome(value).value_or(Outcome::Failed);
    else if (field == "text")
        record.text = unescape(value);
    else if (field == "figures") {
        std::istringstream words(value);
        for (std::string word; words >> word;) {
            const std::size_t equals = word.find('=');
            // A word without "=" is passed over, and so is a name that figureFields does not list;
            // the other figures on the line still count.
            if (equals == std::string::npos) continue;
            for (const FigureField& figure : figureFields())
                if (word.compare(0, equals, figure.name) == 0)
                    record.figures.*figure.field = parseCount(word.substr(equals + 1));
        }
    }
    return true;
}

// Goes on after a short write and repeats one that a signal interrupted. On false, part of the
// text may already be in the file, which is why writeState writes to a temporary one.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

// The UUID becomes part of a file name, so only letters, digits and hyphens pass: with no "/" and
// no "." it cannot lead out of the state folder.
bool isSafeUuid(const std::string& uuid) {
    if (uuid.empty() || uuid.size() > 64) return false;
    // The character is taken as unsigned because std::isalnum is undefined for negative values,
    // which a plain char above 127 can be.
    for (unsigned char c : uuid) {
        if (!std::isalnum(c) && c != '-') return false;
    }
    return true;
}

// An empty result means that no state can be kept for this filesystem; readState and writeState
// both test for it before they touch the disk.
std::string stateFilePath(const std::string& stateDir, const std::string& uuid) {
    if (!isSafeUuid(uuid) || stateDir.empty()) return {};
    return stateDir + "/fs-" + uuid + ".state";
}

// An optional value that is not set gets no line, so parseState leaves it unset again. Paths and
// free text go through escapeTarget, which unescape undoes on reading.
std::string formatState(const FilesystemState& state) {
    std::ostringstream out;
    if (state.lastTrim) out << "last-trim = " << *state.lastTrim << "\n";
    if (state.lastScrub) out << "last-scrub = " << *state.lastScrub << "\n";
    if (state.lastBalance) out << "last-balance = " << *state.lastBalance << "\n";
    out << "problem-found = " << (state.problemFound ? "yes" : "no") << "\n";
    out << "scrub-interrupted = " << (state.scrubInterrupted ? "yes" : "no") << "\n";
    out << "btrfs-errors-acknowledged = " << state.btrfsErrorsAcknowledged << "\n";
    if (!state.defragResumeAfter.empty())
        out << "defrag-resume-after = " << escapeTarget(state.defragResumeAfter) << "\n";
    if (state.knownSnapshots) out << "known-snapshots = " << yesNo(*state.knownSnapshots) << "\n";
    if (state.knownQuotas) out << "known-quotas = " << yesNo(*state.knownQuotas) << "\n";
    if (state.knownReflink) out << "known-reflink = " << yesNo(*state.knownReflink) << "\n";
    if (state.knownXfsOnlineScrub) out << "known-xfs-online-check = " << yesNo(*state.knownXfsOnlineScrub) << "\n";
    if (!state.knownDevice.empty()) out << "known-device = " << escapeTarget(state.knownDevice) << "\n";
    if (!state.knownMount.empty()) out << "known-mount = " << escapeTarget(state.knownMount) << "\n";
    for (const auto& [name, record] : state.results) formatRecord(out, name, record);
    return out.str();
}

// Starts from a default state and overwrites what the lines name, so an absent key keeps its
// default and the last of two equal keys wins.
FilesystemState parseState(const std::string& text) {
    FilesystemState state;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first " = ", so a value may hold that sequence itself while a key may not.
        // A line without it is skipped.
        const auto equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 3);
        if (key == "last-trim")
            state.lastTrim = parseTime(value);
        else if (key == "last-scrub")
            state.lastScrub = parseTime(value);
        else if (key == "last-balance")
            state.lastBalance = parseTime(value);
        else if (key == "problem-found")
            state.problemFound = value == "yes";
        else if (key == "scrub-interrupted")
            state.scrubInterrupted = value == "yes";
        else if (key == "btrfs-errors-acknowledged")
            state.btrfsErrorsAcknowledged = parseCount(value).value_or(0);
        else if (key == "defrag-resume-after")
            state.defragResumeAfter = unescape(value);
        else if (key == "known-snapshots")
            state.knownSnapshots = parseYesNo(value);
        else if (key == "known-quotas")
            state.knownQuotas = parseYesNo(value);
        else if (key == "known-reflink")
            state.knownReflink = parseYesNo(value);
        else if (key == "known-xfs-online-check")
            state.knownXfsOnlineScrub = parseYesNo(value);
        else if (key == "known-device")
            state.knownDevice = unescape(value);
        else if (key == "known-mount")
            state.knownMount = unescape(value);
        else
            parseRecordLine(state, key, value);
    }
    return state;
}

// An unusable UUID or a file that does not open gives a default state, so a filesystem met for the
// first time needs no special case.
FilesystemState readState(const std::string& stateDir, const std::string& uuid) {
    const std::string path = stateFilePath(stateDir, uuid);
    if (path.empty()) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return parseState(text.str());
}

// Finds a UUID from the place a filesystem was last known at, by reading the state files in the
// folder one after the other; empty when none matches both device and mount point.
std::string findUuidByPlace(const std::string& stateDir, const std::string& device, const std::string& mount) {
    std::error_code listed;
    std::string found;
    // Below any latest time worked out here, so that a matching state without results, whose
    // latest time is 0, can still be chosen.
    std::time_t newest = -1;
    for (std::filesystem::directory_iterator it(stateDir, listed), end; !listed && it != end; it.increment(listed)) {
        const std::string name = it->path().filename().string();
        // "fs-" and ".state" take 9 characters, so a name must be longer to hold a UUID:
        // "fs-ab12.state" has 13, which leaves the 4 of "ab12". The temporary files of writeState
        // begin with a dot and fall out here.
        if (name.rfind("fs-", 0) != 0 || name.size() <= 9 || name.compare(name.size() - 6, 6, ".state") != 0) continue;
        const std::string uuid = name.substr(3, name.size() - 9);
        if (!isSafeUuid(uuid)) continue;
        const FilesystemState state = readState(stateDir, uuid);
        if (state.knownDevice != device || state.knownMount != mount) continue;
        // A device and mount point used again by another filesystem: the latest one is the one there now.
        std::time_t latest = 0;
        for (const auto& [step, record] : state.results) latest = std::max(latest, record.when);
        if (latest > newest) newest = latest, found = uuid;
    }
    return found;
}

// One filesystem may be listed more than once; its file is read only the first time. One without a
// usable UUID gets no entry, so look states up with find.
std::map<std::string, FilesystemState> readStates(const std::string& stateDir,
                                                  const std::vector<Filesystem>& filesystems) {
    std::map<std::string, FilesystemState> states;
    for (const Filesystem& filesystem : filesystems) {
        const std::string& uuid = filesystem.facts.uuid;
        if (isSafeUuid(uuid) && !states.count(uuid)) states[uuid] = readState(stateDir, uuid);
    }
    return states;
}

// Replaces the state in one step: a reader sees either the old file or the new one, never a
// half-written mix. `error` is set only when the result is false.
bool writeState(const std::string& stateDir, const std::string& uuid, const FilesystemState& state,
                std::string& error) {
    const std::string path = stateFilePath(stateDir, uuid);
    if (path.empty()) {
        error = "no usable UUID to keep the state by";
        return false;
    }
    std::error_code made;
    std::filesystem::create_directories(stateDir, made);
    if (made) {
        error = stateDir + ": cannot be made: " + made.message();
        return false;
    }
    // The temporary file lies in the same folder because rename only works within one filesystem.
    // mkostemp writes the real name over the six X, so `temporary` names the file afterwards.
    std::string temporary = stateDir + "/.fs-" + uuid + ".state.XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = stateDir + ": cannot write: " + std::strerror(errno);
        return false;
    }
    // mkostemp makes the file for its owner alone; the mode is widened so that other users can
    // read the state. The fsync has to come before the rename, or a power cut could leave the
    // final name on a file whose data never reached the disk.
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, formatState(state)) && ::fsync(fd) == 0;
    // Saved at once, since the close and unlink below may change errno. Only the first failure is
    // kept as the cause.
    int cause = ok ? 0 : errno;
    // close can report a write error too, so its result decides whether the rename is still done.
    if (::close(fd) != 0 && ok) ok = false, cause = errno;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false, cause = errno;
    if (!ok) {
        error = path + ": cannot write: " + std::strerror(cause);
        ::unlink(temporary.c_str());
        return false;
    }
    // A writer killed before its rename leaves its temporary file behind; the
    // per-filesystem lock keeps two writers of one state apart, so any other is stale.
    std::error_code listed;
    const std::string prefix = ".fs-" + uuid + ".state.";
    // Our own temporary name is already gone through the rename, so what matches here was left by
    // an earlier writer. A failed listing just ends the tidying.
    for (std::filesystem::directory_iterator it(stateDir, listed), end; !listed && it != end; it.increment(listed)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6) ::unlink(it->path().c_str());
    }
    // The rename itself must reach the disk, or a power cut could bring the old file back.
    const int folder = ::open(stateDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

}  // namespace disks
