#include "state/State.h"

#include "base/FileDescriptor.h"
#include "base/Numbers.h"
#include "wire/LineProtocol.h"
#include "state/Results.h"
#include "state/PrivateFolder.h"
#include "model/StepTraits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

namespace {

// A whole number of digits only that fits its field: a number too big for it
// is an answer (nothing), never an abort.
std::optional<std::time_t> parseTime(const std::string& value) { return parseDigits<std::time_t>(value); }
std::optional<std::uint64_t> parseCount(const std::string& value) { return parseDigits<std::uint64_t>(value); }

// "error record" -> "error-record": a key holds no blank.
std::string keyOf(const std::string& stepName) {
    std::string key = stepName;
    std::replace(key.begin(), key.end(), ' ', '-');
    return key;
}

// The step a key was made of, looked up among the steps' own names: a name may
// hold a dash of its own ("read-only check"), so the key alone cannot be undone.
// Empty for a key that is no step's.
std::string stepOfKey(const std::string& key) {
    for (const StepTraits& traits : kStepTraits)
        if (keyOf(std::string(traits.name)) == key) return std::string(traits.name);
    return {};
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

std::optional<bool> parseYesNo(const std::string& value) {
    if (value == "yes") return true;
    if (value == "no") return false;
    return std::nullopt;
}

void formatRecord(std::ostringstream& out, const std::string& name, const StepRecord& record) {
    const std::string key = "result." + keyOf(name) + ".";
    out << key << "run = " << record.run << "\n";
    out << key << "when = " << record.when << "\n";
    out << key << "outcome = " << outcomeWord(record.outcome) << "\n";
    out << key << "text = " << escapeTarget(record.text) << "\n";
    std::string figures;
    for (const FigureField& figure : figureFields())
        if (const auto& value = record.figures.*figure.field)
            figures += (figures.empty() ? "" : " ") + std::string(figure.name) + "=" + std::to_string(*value);
    if (!figures.empty()) out << key << "figures = " << figures << "\n";
    if (record.notRun != NotRun::No)
        out << key << "not-run = " << notRunWord(record.notRun) << " " << escapeTarget(record.notRunWhy) << "\n";
}

// Takes one "result.<step>.<field>" line; false when the key is none of them.
bool parseRecordLine(FilesystemState& state, const std::string& key, const std::string& value) {
    if (key.rfind("result.", 0) != 0) return false;
    const std::size_t dot = key.rfind('.');
    if (dot <= 7) return true;
    const std::string name = stepOfKey(key.substr(7, dot - 7)), field = key.substr(dot + 1);
    if (name.empty()) return true;  // a step this engine does not know: left out
    StepRecord& record = state.results[name];
    if (field == "run")
        record.run = parseTime(value).value_or(0);
    else if (field == "when")
        record.when = parseTime(value).value_or(0);
    else if (field == "outcome")
        record.outcome = parseOutcome(value).value_or(Outcome::Failed);
    else if (field == "text")
        record.text = unescapeTarget(value);
    else if (field == "not-run") {
        const std::size_t blank = value.find(' ');
        if (const auto notRun = parseNotRun(value.substr(0, blank))) {
            record.notRun = *notRun;
            record.notRunWhy = blank == std::string::npos ? std::string() : unescapeTarget(value.substr(blank + 1));
        }
    } else if (field == "figures") {
        std::istringstream words(value);
        for (std::string word; words >> word;) {
            const std::size_t equals = word.find('=');
            if (equals == std::string::npos) continue;
            for (const FigureField& figure : figureFields())
                if (word.compare(0, equals, figure.name) == 0)
                    record.figures.*figure.field = parseCount(word.substr(equals + 1));
        }
    }
    return true;
}

// The public state names where a defragmentation or a measurement goes on
// only by this key: the positions themselves, paths below the mount point, are
// in the private folder, one line each.
constexpr const char* kResumeKey = "resume-key";
constexpr const char* kDefragResumeLine = "defrag-resume-after = ";
constexpr const char* kMeasureResumeLine = "measure-resume-after = ";

bool keepsPositions(const FilesystemState& state) {
    return !state.defragResumeAfter.empty() || !state.measureResumeAfter.empty();
}

std::string formatPositions(const FilesystemState& state) {
    std::string text;
    if (!state.defragResumeAfter.empty()) text += kDefragResumeLine + escapeTarget(state.defragResumeAfter) + "\n";
    if (!state.measureResumeAfter.empty()) text += kMeasureResumeLine + escapeTarget(state.measureResumeAfter) + "\n";
    return text;
}

// A file cut short (no last newline) gives no position at all.
void parsePositions(const std::string& text, FilesystemState& state) {
    if (text.empty() || text.back() != '\n') return;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kDefragResumeLine, 0) == 0)
            state.defragResumeAfter = unescapeTarget(line.substr(std::strlen(kDefragResumeLine)));
        else if (line.rfind(kMeasureResumeLine, 0) == 0)
            state.measureResumeAfter = unescapeTarget(line.substr(std::strlen(kMeasureResumeLine)));
    }
}

std::string formatTally(const MeasureTally& tally) {
    return std::to_string(tally.files) + " " + std::to_string(tally.extents) + " " + std::to_string(tally.needed) +
           " " + std::to_string(tally.fragmentedFiles) + " " + std::to_string(tally.fragmentedExtents) + " " +
           std::to_string(tally.bytes) + " " + std::to_string(tally.outside) + " " +
           std::to_string(tally.fragmentedBytes);
}

// Eight counts, or nothing: sums that cannot all be read (or an older kind
// without the bytes) are no sums to go on from.
std::optional<MeasureTally> parseTally(const std::string& value) {
    std::istringstream words(value);
    std::optional<std::uint64_t> counts[8];
    for (auto& count : counts) {
        std::string word;
        if (!(words >> word) || !(count = parseCount(word))) return std::nullopt;
    }
    std::string more;
    if (words >> more) return std::nullopt;
    return MeasureTally{*counts[0], *counts[1], *counts[2], *counts[3], *counts[4], *counts[5], *counts[6], *counts[7]};
}

// "BLOCKS FILES SINCE CHANGE", or nothing: damage that cannot be read whole is
// none to build on, and the next scrub finds it again.
std::optional<Damage> parseDamage(const std::string& value) {
    std::istringstream words(value);
    std::string blocks, files, since, change, more;
    if (!(words >> blocks >> files >> since >> change) || (words >> more)) return std::nullopt;
    const auto blockCount = parseCount(blocks), fileCount = parseCount(files);
    const auto sinceTime = parseTime(since);
    const auto how = parseDamageChange(change);
    if (!blockCount || !fileCount || !sinceTime || !how) return std::nullopt;
    return Damage{*blockCount, *fileCount, *sinceTime, *how};
}

std::string resumeFileName(const std::string& uuid, const std::string& key) { return "fs-" + uuid + ".resume-" + key; }

bool isResumeKey(const std::string& key) {
    return key.size() == 16 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string newResumeKey() {
    std::random_device source;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string key;
    for (int i = 0; i < 16; ++i) key += "0123456789abcdef"[digit(source)];
    return key;
}

std::string readWhole(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

void readPositions(const std::string& stateDir, const std::string& uuid, const std::string& key,
                   FilesystemState& state) {
    if (!isResumeKey(key)) return;
    std::string error;
    const UniqueFd folder = openPrivateFolder(stateDir, error);
    if (!folder) return;
    const UniqueFd fd = openPrivateFile(folder.get(), resumeFileName(uuid, key), O_RDONLY, error);
    if (!fd) return;
    parsePositions(readWhole(fd.get()), state);
}

// Writes the positions under a new key; the key, or empty when they could not be kept.
std::string writePositions(const std::string& stateDir, const std::string& uuid, const std::string& positions,
                           std::string& error) {
    const UniqueFd folder = openPrivateFolder(stateDir, error);
    if (!folder) return {};
    const std::string key = newResumeKey();
    const std::string temporary = ".fs-" + uuid + ".resume.new";
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    UniqueFd fd = openPrivateFile(folder.get(), temporary, O_WRONLY | O_CREAT | O_EXCL, error);
    bool ok = fd && writeAll(fd.get(), positions) && ::fsync(fd.get()) == 0;
    if (!fd.close()) ok = false;
    if (ok && ::renameat(folder.get(), temporary.c_str(), folder.get(), resumeFileName(uuid, key).c_str()) != 0)
        ok = false;
    if (!ok) {
        if (error.empty()) error = "the private state folder: cannot write: " + std::string(std::strerror(errno));
        ::unlinkat(folder.get(), temporary.c_str(), 0);
    } else {
        ::fsync(folder.get());
    }
    return ok ? key : std::string();
}

// Removes the positions of `uuid` other than the one under `keep`.
void removeOldResumes(const std::string& stateDir, const std::string& uuid, const std::string& keep) {
    std::error_code listed;
    const std::string prefix = "fs-" + uuid + ".resume-";
    const std::string folder = privateFolderPath(stateDir);
    for (std::filesystem::directory_iterator it(folder, listed), end; !listed && it != end; it.increment(listed)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name != prefix + keep) ::unlink(it->path().c_str());
    }
}

}  // namespace

bool isSafeUuid(const std::string& uuid) {
    if (uuid.empty() || uuid.size() > 64) return false;
    for (unsigned char c : uuid) {
        if (!std::isalnum(c) && c != '-') return false;
    }
    return true;
}

std::string stateFilePath(const std::string& stateDir, const std::string& uuid) {
    if (!isSafeUuid(uuid) || stateDir.empty()) return {};
    return stateDir + "/fs-" + uuid + ".state";
}

std::string formatState(const FilesystemState& state) {
    std::ostringstream out;
    if (state.lastTrim) out << "last-trim = " << *state.lastTrim << "\n";
    if (state.lastScrub) out << "last-scrub = " << *state.lastScrub << "\n";
    if (state.lastBalance) out << "last-balance = " << *state.lastBalance << "\n";
    out << "problem-found = " << (state.problemFound ? "yes" : "no") << "\n";
    out << "scrub-interrupted = " << (state.scrubInterrupted ? "yes" : "no") << "\n";
    out << "btrfs-errors-acknowledged = " << state.btrfsErrorsAcknowledged << "\n";
    if (state.knownSnapshots) out << "known-snapshots = " << yesNo(*state.knownSnapshots) << "\n";
    if (state.knownQuotas) out << "known-quotas = " << yesNo(*state.knownQuotas) << "\n";
    if (state.knownReflink) out << "known-reflink = " << yesNo(*state.knownReflink) << "\n";
    if (state.knownXfsOnlineScrub) out << "known-xfs-online-check = " << yesNo(*state.knownXfsOnlineScrub) << "\n";
    for (const auto& [logical, since] : state.btrfsDamagedBlocks)
        out << "btrfs-damaged-block = " << logical << " " << since << "\n";
    if (state.damage)
        out << "damage = " << state.damage->blocks << " " << state.damage->files << " " << state.damage->since << " "
            << damageChangeWord(state.damage->change) << "\n";
    if (!state.knownDevice.empty()) out << "known-device = " << escapeTarget(state.knownDevice) << "\n";
    if (!state.knownMount.empty()) out << "known-mount = " << escapeTarget(state.knownMount) << "\n";
    if (state.lastMeasure) out << "last-measure = " << *state.lastMeasure << "\n";
    if (state.measureScore) out << "measure-score = " << *state.measureScore << "\n";
    if (state.measureFiles) out << "measure-files = " << *state.measureFiles << "\n";
    if (state.lastMeasure || state.measureNeedsDefrag)
        out << "measure-needs-defrag = " << (state.measureNeedsDefrag ? "yes" : "no") << "\n";
    if (state.measureInterrupted) out << "measure-interrupted = yes\n";
    if (state.measureSoFar) out << "measure-so-far = " << formatTally(*state.measureSoFar) << "\n";
    for (const auto& [name, record] : state.results) formatRecord(out, name, record);
    return out.str();
}

FilesystemState parseState(const std::string& text, std::string* problem) {
    std::string ignored;
    return parseState(text, ignored, problem);
}

FilesystemState parseState(const std::string& text, std::string& resumeKey, std::string* problem) {
    FilesystemState state;
    std::istringstream lines(text);
    std::string unreadable;  // the first number that was not one
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const auto equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 3);
        auto time = [&]() -> std::optional<std::time_t> {
            const auto parsed = parseDigits<std::time_t>(value);
            if (!parsed && unreadable.empty())
                unreadable = "line " + std::to_string(number) + ": " + key + " is not a time the engine can read";
            return parsed;
        };
        if (key == "last-trim")
            state.lastTrim = time();
        else if (key == "last-scrub")
            state.lastScrub = time();
        else if (key == "last-balance")
            state.lastBalance = time();
        else if (key == "problem-found")
            state.problemFound = value == "yes";
        else if (key == "scrub-interrupted")
            state.scrubInterrupted = value == "yes";
        else if (key == kResumeKey)
            resumeKey = value;
        else if (key == "btrfs-errors-acknowledged") {
            const auto count = parseDigits<std::uint64_t>(value);
            if (!count && unreadable.empty())
                unreadable = "line " + std::to_string(number) + ": " + key + " is not a count the engine can read";
            state.btrfsErrorsAcknowledged = count.value_or(0);
        } else if (key == "known-snapshots")
            state.knownSnapshots = parseYesNo(value);
        else if (key == "known-quotas")
            state.knownQuotas = parseYesNo(value);
        else if (key == "known-reflink")
            state.knownReflink = parseYesNo(value);
        else if (key == "known-xfs-online-check")
            state.knownXfsOnlineScrub = parseYesNo(value);
        else if (key == "btrfs-damaged-block") {
            const std::size_t blank = value.find(' ');
            const auto logical = parseCount(value.substr(0, blank));
            const auto since = blank == std::string::npos ? std::nullopt : parseTime(value.substr(blank + 1));
            if (logical && since) state.btrfsDamagedBlocks[*logical] = *since;
        } else if (key == "damage") {
            state.damage = parseDamage(value);
        } else if (key == "known-device")
            state.knownDevice = unescapeTarget(value);
        else if (key == "known-mount")
            state.knownMount = unescapeTarget(value);
        else if (key == "last-measure")
            state.lastMeasure = parseTime(value);
        else if (key == "measure-score")
            state.measureScore = parseCount(value);
        else if (key == "measure-files")
            state.measureFiles = parseCount(value);
        else if (key == "measure-needs-defrag")
            state.measureNeedsDefrag = value == "yes";
        else if (key == "measure-interrupted")
            state.measureInterrupted = value == "yes";
        else if (key == "measure-so-far")
            state.measureSoFar = parseTally(value);
        else
            parseRecordLine(state, key, value);
    }
    // A broken figure is unknown, the cautious answer: a time as never done
    // (the step is due), a count of acknowledged errors as none.
    if (problem && !unreadable.empty()) *problem = unreadable + "; that part of its state is taken as unknown";
    return state;
}

FilesystemState readState(const std::string& stateDir, const std::string& uuid, std::string* problem) {
    const std::string path = stateFilePath(stateDir, uuid);
    if (path.empty()) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    std::string key, unreadable;
    FilesystemState state = parseState(text.str(), key, &unreadable);
    if (problem && !unreadable.empty()) *problem = path + ": " + unreadable;
    if (!key.empty()) readPositions(stateDir, uuid, key, state);
    return state;
}

std::string findUuidByPlace(const std::string& stateDir, const std::string& device, const std::string& mount) {
    std::error_code listed;
    std::string found;
    std::time_t newest = -1;
    for (std::filesystem::directory_iterator it(stateDir, listed), end; !listed && it != end; it.increment(listed)) {
        const std::string name = it->path().filename().string();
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

std::map<std::string, FilesystemState> readStates(const std::string& stateDir,
                                                  const std::vector<Filesystem>& filesystems,
                                                  std::vector<std::string>* problems) {
    std::map<std::string, FilesystemState> states;
    for (const Filesystem& filesystem : filesystems) {
        const std::string& uuid = filesystem.facts.uuid;
        if (!isSafeUuid(uuid) || states.count(uuid)) continue;
        std::string problem;
        states[uuid] = readState(stateDir, uuid, &problem);
        if (problems && !problem.empty()) problems->push_back(problem);
    }
    return states;
}

bool writeState(const std::string& stateDir, const std::string& uuid, const FilesystemState& state,
                std::string& error) {
    const std::string path = stateFilePath(stateDir, uuid);
    if (path.empty()) {
        error = "no usable UUID to keep the state by";
        return false;
    }
    // One temporary name per filesystem: the per-filesystem lock keeps two
    // writers of one state apart, so a file left there by a writer that was
    // killed before its rename is stale, and this write simply replaces it.
    // (A name of its own per write would leave such files to be found by
    // listing the folder, at every write, which grows with the filesystems.)
    const std::string temporary = stateDir + "/.fs-" + uuid + ".state.new";
    std::string text = formatState(state), resumeKey;
    if (keepsPositions(state)) {
        // Kept first, so that the public state never names a position that is not there.
        resumeKey = writePositions(stateDir, uuid, formatPositions(state), error);
        if (resumeKey.empty()) return false;
        text += std::string(kResumeKey) + " = " + resumeKey + "\n";
    }
    if (!replaceFile(path, temporary, text, error)) {
        // The position kept for this write belongs to no state: gone with it.
        if (!resumeKey.empty()) {
            ::unlink((privateFolderPath(stateDir) + "/" + resumeFileName(uuid, resumeKey)).c_str());
            ::rmdir(privateFolderPath(stateDir).c_str());  // only when nothing else is in it
        }
        return false;
    }
    removeOldResumes(stateDir, uuid, resumeKey);
    return true;
}

}  // namespace disks
