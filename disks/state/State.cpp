#include "state/State.h"

#include "base/FileDescriptor.h"
#include "base/Numbers.h"
#include "wire/LineProtocol.h"
#include "state/Results.h"
#include "state/PrivateFolder.h"
#include "model/StepTraits.h"
#include "state/StateFileNames.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

namespace {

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

// How one kind of value is written in the state file and read back; `what`
// names it in the line that says a value could not be read.
template <typename T>
struct Codec;

template <>
struct Codec<std::time_t> {
    static constexpr const char* what = "a time";
    static std::string format(std::time_t value) { return std::to_string(value); }
    static std::optional<std::time_t> parse(const std::string& text) { return parseDigits<std::time_t>(text); }
};

template <>
struct Codec<std::uint64_t> {
    static constexpr const char* what = "a count";
    static std::string format(std::uint64_t value) { return std::to_string(value); }
    static std::optional<std::uint64_t> parse(const std::string& text) { return parseDigits<std::uint64_t>(text); }
};
static_assert(!std::is_same_v<std::time_t, std::uint64_t>, "a time and a count are read as two kinds of value");

template <>
struct Codec<bool> {
    static constexpr const char* what = "a yes or no";
    static std::string format(bool value) { return value ? "yes" : "no"; }
    static std::optional<bool> parse(const std::string& text) {
        if (text == "yes") return true;
        if (text == "no") return false;
        return std::nullopt;
    }
};

// Text from outside (a device path, a mount point), escaped to one line.
template <>
struct Codec<std::string> {
    static constexpr const char* what = "a text";
    static std::string format(const std::string& value) { return escapeTarget(value); }
    static std::optional<std::string> parse(const std::string& text) { return unescapeTarget(text); }
};

// "BLOCKS FILES SINCE CHANGE": damage that cannot be read whole is none to
// build on, and the next scrub finds it again.
template <>
struct Codec<Damage> {
    static constexpr const char* what = "a damage record";
    static std::string format(const Damage& damage) {
        return std::to_string(damage.blocks) + " " + std::to_string(damage.files) + " " + std::to_string(damage.since) +
               " " + damageChangeWord(damage.change);
    }
    static std::optional<Damage> parse(const std::string& value) {
        std::istringstream words(value);
        std::string blocks, files, since, change, more;
        if (!(words >> blocks >> files >> since >> change) || (words >> more)) return std::nullopt;
        const auto blockCount = Codec<std::uint64_t>::parse(blocks), fileCount = Codec<std::uint64_t>::parse(files);
        const auto sinceTime = Codec<std::time_t>::parse(since);
        const auto how = parseDamageChange(change);
        if (!blockCount || !fileCount || !sinceTime || !how) return std::nullopt;
        return Damage{*blockCount, *fileCount, *sinceTime, *how};
    }
};

// Eight counts: sums that cannot all be read (or an older kind without the
// bytes) are no sums to go on from.
template <>
struct Codec<MeasureTally> {
    static constexpr const char* what = "eight counts";
    static std::string format(const MeasureTally& tally) {
        return std::to_string(tally.files) + " " + std::to_string(tally.extents) + " " + std::to_string(tally.needed) +
               " " + std::to_string(tally.fragmentedFiles) + " " + std::to_string(tally.fragmentedExtents) + " " +
               std::to_string(tally.bytes) + " " + std::to_string(tally.outside) + " " +
               std::to_string(tally.fragmentedBytes);
    }
    static std::optional<MeasureTally> parse(const std::string& value) {
        std::istringstream words(value);
        std::optional<std::uint64_t> counts[8];
        for (auto& count : counts) {
            std::string word;
            if (!(words >> word) || !(count = Codec<std::uint64_t>::parse(word))) return std::nullopt;
        }
        std::string more;
        if (words >> more) return std::nullopt;
        return MeasureTally{*counts[0], *counts[1], *counts[2], *counts[3],
                            *counts[4], *counts[5], *counts[6], *counts[7]};
    }
};

// One key of the state file: the values it writes for a state (one line
// each; none leaves the key out) and how a line's value is taken back. A value
// that cannot be read leaves the field as a file without the line has it
// (take answers false, and the reader is told), whatever the field.
template <typename Whole>
struct Field {
    std::string_view key;
    const char* what;
    std::vector<std::string> (*values)(const Whole&);
    bool (*take)(Whole&, const std::string&);
};

// A value kept only when there is one (a time never reached, a text empty, a
// flag not raised): an optional set, a text not empty, a flag true.
template <typename T>
bool isSet(const std::optional<T>& value) {
    return value.has_value();
}
inline bool isSet(const std::string& value) { return !value.empty(); }
inline bool isSet(bool value) { return value; }

template <typename T>
const T& valueOf(const std::optional<T>& value) {
    return *value;
}
template <typename T>
const T& valueOf(const T& value) {
    return value;
}

template <typename T>
struct Unwrapped {
    using type = T;
};
template <typename T>
struct Unwrapped<std::optional<T>> {
    using type = T;
};

template <auto Member, typename Whole>
using ValueType = typename Unwrapped<std::remove_cvref_t<decltype(std::declval<Whole&>().*Member)>>::type;

// Written only when set; read back into the member, or left unknown.
template <typename Whole, auto Member>
Field<Whole> whenSet(std::string_view key) {
    using T = ValueType<Member, Whole>;
    return {key, Codec<T>::what,
            [](const Whole& whole) -> std::vector<std::string> {
                if (!isSet(whole.*Member)) return {};
                return {Codec<T>::format(valueOf(whole.*Member))};
            },
            [](Whole& whole, const std::string& text) {
                const std::optional<T> value = Codec<T>::parse(text);
                if (value) whole.*Member = *value;
                return value.has_value();
            }};
}

// Written always, so that a reader sees the engine kept it.
template <typename Whole, auto Member>
Field<Whole> always(std::string_view key) {
    Field<Whole> field = whenSet<Whole, Member>(key);
    field.values = [](const Whole& whole) -> std::vector<std::string> {
        return {Codec<ValueType<Member, Whole>>::format(whole.*Member)};
    };
    return field;
}

using StateField = Field<FilesystemState>;
using RecordField = Field<StepRecord>;

// The keys of a state file in the order they are written. A key the engine
// does not know is left out (a newer engine's); "resume-key" and the
// "result.<step>.<field>" lines are read apart.
const std::vector<StateField>& stateFieldTable() {
    using S = FilesystemState;
    static const std::vector<StateField> fields = {
        whenSet<S, &S::lastTrim>("last-trim"),
        whenSet<S, &S::lastScrub>("last-scrub"),
        whenSet<S, &S::lastBalance>("last-balance"),
        always<S, &S::problemFound>("problem-found"),
        always<S, &S::scrubInterrupted>("scrub-interrupted"),
        always<S, &S::btrfsErrorsAcknowledged>("btrfs-errors-acknowledged"),
        whenSet<S, &S::knownSnapshots>("known-snapshots"),
        whenSet<S, &S::knownQuotas>("known-quotas"),
        whenSet<S, &S::knownReflink>("known-reflink"),
        whenSet<S, &S::knownXfsOnlineScrub>("known-xfs-online-check"),
        // One line per block: "LOGICAL SINCE".
        {"btrfs-damaged-block", "a block and a time",
         [](const S& state) {
             std::vector<std::string> lines;
             for (const auto& [logical, since] : state.btrfsDamagedBlocks)
                 lines.push_back(std::to_string(logical) + " " + std::to_string(since));
             return lines;
         },
         [](S& state, const std::string& value) {
             const std::size_t blank = value.find(' ');
             const auto logical = Codec<std::uint64_t>::parse(value.substr(0, blank));
             const auto since =
                 blank == std::string::npos ? std::nullopt : Codec<std::time_t>::parse(value.substr(blank + 1));
             if (logical && since) state.btrfsDamagedBlocks[*logical] = *since;
             return logical && since;
         }},
        whenSet<S, &S::damage>("damage"),
        whenSet<S, &S::knownDevice>("known-device"),
        whenSet<S, &S::knownMount>("known-mount"),
        whenSet<S, &S::lastMeasure>("last-measure"),
        whenSet<S, &S::measureScore>("measure-score"),
        whenSet<S, &S::measureFiles>("measure-files"),
        // Written with every measurement, so that its "no" shows.
        {"measure-needs-defrag", Codec<bool>::what,
         [](const S& state) -> std::vector<std::string> {
             if (!state.lastMeasure && !state.measureNeedsDefrag) return {};
             return {Codec<bool>::format(state.measureNeedsDefrag)};
         },
         whenSet<S, &S::measureNeedsDefrag>("").take},
        whenSet<S, &S::measureInterrupted>("measure-interrupted"),
        whenSet<S, &S::measureSoFar>("measure-so-far"),
    };
    return fields;
}

// The fields of one step's record, "result.<step>.<field>".
const std::vector<RecordField>& recordFieldTable() {
    using R = StepRecord;
    static const std::vector<RecordField> fields = {
        always<R, &R::run>("run"),
        always<R, &R::when>("when"),
        {"outcome", "an outcome",
         [](const R& record) -> std::vector<std::string> { return {outcomeWord(record.outcome)}; },
         [](R& record, const std::string& value) {
             const auto outcome = parseOutcome(value);
             if (outcome) record.outcome = *outcome;
             return outcome.has_value();
         }},
        always<R, &R::text>("text"),
        // "NAME=COUNT ..." by the figures' own names; a name this engine does
        // not know is a newer engine's figure, left out.
        {"figures", "a list of figures",
         [](const R& record) -> std::vector<std::string> {
             std::string figures;
             for (const FigureField& figure : figureFields())
                 if (const auto& value = record.figures.*figure.field)
                     figures += (figures.empty() ? "" : " ") + std::string(figure.name) + "=" +
                                Codec<std::uint64_t>::format(*value);
             if (figures.empty()) return {};
             return {figures};
         },
         [](R& record, const std::string& value) {
             std::istringstream words(value);
             bool readable = true;
             for (std::string word; words >> word;) {
                 const std::size_t equals = word.find('=');
                 if (equals == std::string::npos) {
                     readable = false;
                     continue;
                 }
                 for (const FigureField& figure : figureFields()) {
                     if (word.compare(0, equals, figure.name) != 0) continue;
                     const auto count = Codec<std::uint64_t>::parse(word.substr(equals + 1));
                     if (count) record.figures.*figure.field = *count;
                     readable = readable && count.has_value();
                 }
             }
             return readable;
         }},
        // "WORD WHY": why the step did not run, in words.
        {"not-run", "a not-run reason",
         [](const R& record) -> std::vector<std::string> {
             if (record.notRun == NotRun::No) return {};
             return {notRunWord(record.notRun) + " " + escapeTarget(record.notRunWhy)};
         },
         [](R& record, const std::string& value) {
             const std::size_t blank = value.find(' ');
             const auto notRun = parseNotRun(value.substr(0, blank));
             if (!notRun) return false;
             record.notRun = *notRun;
             record.notRunWhy = blank == std::string::npos ? std::string() : unescapeTarget(value.substr(blank + 1));
             return true;
         }},
    };
    return fields;
}

template <typename Whole>
void formatFields(std::ostringstream& out, const std::string& prefix, const std::vector<Field<Whole>>& fields,
                  const Whole& whole) {
    for (const Field<Whole>& field : fields)
        for (const std::string& value : field.values(whole)) out << prefix << field.key << " = " << value << "\n";
}

// Takes one line of the fields' keys; nothing when the key is none of them,
// else whether its value could be read.
template <typename Whole>
std::optional<bool> takeField(const std::vector<Field<Whole>>& fields, std::string_view key, Whole& whole,
                              const std::string& value, const char** what) {
    for (const Field<Whole>& field : fields) {
        if (field.key != key) continue;
        *what = field.what;
        return field.take(whole, value);
    }
    return std::nullopt;
}

constexpr std::string_view kRecordPrefix = "result.";

// Takes one "result.<step>.<field>" line; nothing when the key is none of
// them, else whether its value could be read.
std::optional<bool> parseRecordLine(FilesystemState& state, const std::string& key, const std::string& value,
                                    const char** what) {
    if (key.rfind(kRecordPrefix, 0) != 0) return std::nullopt;
    const std::size_t dot = key.rfind('.');
    if (dot <= kRecordPrefix.size()) return true;
    const std::string name = stepOfKey(key.substr(kRecordPrefix.size(), dot - kRecordPrefix.size()));
    if (name.empty()) return true;  // a step this engine does not know: a newer engine's, left out
    auto [kept, added] = state.results.try_emplace(name);
    // A record whose outcome cannot be read, or is not there, is no success.
    if (added) kept->second.outcome = Outcome::Failed;
    return takeField(recordFieldTable(), std::string_view(key).substr(dot + 1), kept->second, value, what);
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

// A file cut short (no last newline) gives no position at all: false.
bool parsePositions(const std::string& text, FilesystemState& state) {
    if (text.empty() || text.back() != '\n') return false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kDefragResumeLine, 0) == 0)
            state.defragResumeAfter = unescapeTarget(line.substr(std::strlen(kDefragResumeLine)));
        else if (line.rfind(kMeasureResumeLine, 0) == 0)
            state.measureResumeAfter = unescapeTarget(line.substr(std::strlen(kMeasureResumeLine)));
    }
    return true;
}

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

// Where the work of the filesystem goes on, from the private folder; the
// words of what could not be read, empty when all could.
std::string readPositions(const std::string& stateDir, const std::string& uuid, const std::string& key,
                          FilesystemState& state) {
    if (!isResumeKey(key)) return std::string(kResumeKey) + " is not a key the engine can read";
    const Result<UniqueFd> folder = openPrivateFolder(stateDir);
    // Any user but root: the places are no one else's to know, and a user's
    // plan or status does no work that goes on from them.
    if (!folder && (folder.error() == EACCES || folder.error() == EPERM)) return {};
    if (!folder) return folder.message();
    const Result<UniqueFd> fd = openPrivateFile(folder->get(), resumeFileName(uuid, key), O_RDONLY);
    if (!fd) return fd.message();
    const Result<std::string> text = readAll(fd->get(), resumeFileName(uuid, key) + " in the private state folder");
    if (!text) return text.message();
    if (!parsePositions(*text, state)) return resumeFileName(uuid, key) + " in the private state folder is cut short";
    return {};
}

// Writes the positions under a new key, and gives the key.
Result<std::string> writePositions(const std::string& stateDir, const std::string& uuid, const std::string& positions) {
    const Result<UniqueFd> folder = openPrivateFolder(stateDir);
    if (!folder) return folder.failure();
    const int at = folder->get();
    const std::string key = newResumeKey();
    const std::string temporary = resumeTemporaryName(uuid);
    // A temporary file a killed writer left: this write replaces it.
    ::unlinkat(at, temporary.c_str(), 0);
    Result<UniqueFd> fd = openPrivateFile(at, temporary, O_WRONLY | O_CREAT | O_EXCL);
    if (!fd) return fd.failure();
    bool ok = writeAll(fd->get(), positions) && ::fsync(fd->get()) == 0;
    int cause = ok ? 0 : errno;
    if (!fd->close() && ok) ok = false, cause = errno;
    if (ok && ::renameat(at, temporary.c_str(), at, resumeFileName(uuid, key).c_str()) != 0) ok = false, cause = errno;
    if (!ok) {
        ::unlinkat(at, temporary.c_str(), 0);
        return Failure{cause, "the private state folder: cannot write"};
    }
    // As for the state file: the new name is there for every reader already.
    ::fsync(at);
    return key;
}

// Removes the positions of `uuid` other than the one under `keep`.
void removeOldResumes(const std::string& stateDir, const std::string& uuid, const std::string& keep) {
    std::error_code listed;
    const std::string prefix = resumeFilePrefix(uuid);
    const std::string folder = privateFolderPath(stateDir);
    for (std::filesystem::directory_iterator it(folder, listed), end; !listed && it != end; it.increment(listed)) {
        const std::string name = it->path().filename().string();
        // One left behind is found and removed again at the next write.
        if (name.rfind(prefix, 0) == 0 && name != prefix + keep) ::unlink(it->path().c_str());
    }
}

StateReading parseStateText(const std::string& text, std::string& resumeKey);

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
    return stateDir + "/" + stateFileName(uuid);
}

std::string formatState(const FilesystemState& state) {
    std::ostringstream out;
    formatFields(out, "", stateFieldTable(), state);
    for (const auto& [name, record] : state.results)
        formatFields(out, std::string(kRecordPrefix) + keyOf(name) + ".", recordFieldTable(), record);
    return out.str();
}

StateReading parseState(const std::string& text) {
    std::string ignored;
    return parseStateText(text, ignored);
}

namespace {

StateReading parseStateText(const std::string& text, std::string& resumeKey) {
    StateReading reading;
    FilesystemState& state = reading.state;
    std::istringstream lines(text);
    std::string unreadable;  // the first value that could not be read
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const auto equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 3);
        if (key == kResumeKey) {
            resumeKey = value;
            continue;
        }
        const char* what = nullptr;
        std::optional<bool> readable = takeField(stateFieldTable(), key, state, value, &what);
        if (!readable) readable = parseRecordLine(state, key, value, &what);
        // A key it does not know is a newer engine's: left out without a word.
        if (readable && !*readable && unreadable.empty())
            unreadable = "line " + std::to_string(number) + ": " + key + " is not " + what + " the engine can read";
    }
    // A value that cannot be read is unknown, the cautious answer: a time as
    // never done (the step is due), a count of acknowledged errors as none, a
    // step's outcome as failed.
    if (!unreadable.empty()) reading.problems.push_back(unreadable + "; that part of its state is taken as unknown");
    return reading;
}

}  // namespace

std::vector<std::string> stateKeys() {
    std::vector<std::string> keys;
    for (const StateField& field : stateFieldTable()) keys.emplace_back(field.key);
    for (const RecordField& field : recordFieldTable())
        keys.push_back(std::string(kRecordPrefix) + "STEP." + std::string(field.key));
    return keys;
}

StateReading readState(const std::string& stateDir, const std::string& uuid) {
    const std::string path = stateFilePath(stateDir, uuid);
    if (path.empty()) return {};
    const Result<std::string> text = readWholeFile(path);
    if (!text) {
        if (text.error() == ENOENT) return {};  // nothing done to it yet
        return {{}, {text.message() + "; all of its state is taken as unknown"}};
    }
    std::string key;
    StateReading reading = parseStateText(*text, key);
    for (std::string& problem : reading.problems) problem = path + ": " + problem;
    if (!key.empty())
        if (const std::string unread = readPositions(stateDir, uuid, key, reading.state); !unread.empty())
            reading.problems.push_back(path + ": where its work goes on cannot be read (" + unread +
                                       "); it starts again from the beginning");
    return reading;
}

std::string findUuidByPlace(const std::string& stateDir, const std::string& device, const std::string& mount) {
    std::error_code listed;
    std::string found;
    std::time_t newest = -1;
    for (std::filesystem::directory_iterator it(stateDir, listed), end; !listed && it != end; it.increment(listed)) {
        const std::string name = it->path().filename().string();
        const std::optional<std::string> named = uuidOfStateFile(name);
        if (!named || !isSafeUuid(*named)) continue;
        const std::string& uuid = *named;
        // Only the place is looked at: what else of the state cannot be read
        // is told by the run or status that reads it for what it holds.
        const FilesystemState state = readState(stateDir, uuid).state;
        if (state.knownDevice != device || state.knownMount != mount) continue;
        // A device and mount point used again by another filesystem: the latest one is the one there now.
        std::time_t latest = 0;
        for (const auto& [step, record] : state.results) latest = std::max(latest, record.when);
        if (latest > newest) newest = latest, found = uuid;
    }
    return found;
}

StatesReading readStates(const std::string& stateDir, const std::vector<Filesystem>& filesystems) {
    StatesReading reading;
    for (const Filesystem& filesystem : filesystems) {
        const std::string& uuid = filesystem.facts.uuid;
        if (!isSafeUuid(uuid) || reading.states.count(uuid)) continue;
        StateReading one = readState(stateDir, uuid);
        reading.states[uuid] = std::move(one.state);
        for (std::string& problem : one.problems) reading.problems.push_back(std::move(problem));
    }
    return reading;
}

Result<void> writeState(const std::string& stateDir, const std::string& uuid, const FilesystemState& state) {
    const std::string path = stateFilePath(stateDir, uuid);
    if (path.empty()) return Failure{0, "no usable UUID to keep the state by"};
    // One temporary name per filesystem: the per-filesystem lock keeps two
    // writers of one state apart, so a file left there by a writer that was
    // killed before its rename is stale, and this write simply replaces it.
    // (A name of its own per write would leave such files to be found by
    // listing the folder, at every write, which grows with the filesystems.)
    const std::string temporary = stateDir + "/" + stateTemporaryName(uuid);
    std::string text = formatState(state), resumeKey;
    if (keepsPositions(state)) {
        // Kept first, so that the public state never names a position that is not there.
        const Result<std::string> key = writePositions(stateDir, uuid, formatPositions(state));
        if (!key) return key.failure();
        resumeKey = *key;
        text += std::string(kResumeKey) + " = " + resumeKey + "\n";
    }
    if (Result<void> replaced = replaceFile(path, temporary, text); !replaced) {
        // The position kept for this write belongs to no state: gone with it.
        // Either left behind is harmless: no state names it, and the next
        // write removes the positions it does not keep.
        if (!resumeKey.empty()) {
            ::unlink((privateFolderPath(stateDir) + "/" + resumeFileName(uuid, resumeKey)).c_str());
            ::rmdir(privateFolderPath(stateDir).c_str());  // only when nothing else is in it
        }
        return replaced;
    }
    removeOldResumes(stateDir, uuid, resumeKey);
    return {};
}

}  // namespace disks
