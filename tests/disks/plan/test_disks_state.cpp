// The per-filesystem state: read back as written, never half written however
// the writer is killed, and never outside its folder.
#include "model/StepTraits.h"
#include "state/DamagedFiles.h"
#include "state/State.h"
#include "state/StateFileNames.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace disks;

namespace {

// A write that failed says why in the test's output.
bool written(const Result<void>& write) {
    if (!write) qWarning("%s", write.message().c_str());
    return write.ok();
}

// A state whose parts all tell the same number, so that a mix of two writes shows.
FilesystemState numbered(long number) {
    FilesystemState state;
    state.lastTrim = number;
    state.lastScrub = number + 1;
    state.lastBalance = number + 2;
    state.problemFound = number % 2;
    state.scrubInterrupted = number % 3 == 0;
    state.defragResumeAfter =
        "/big/" + std::string(60000, static_cast<char>('a' + number % 26)) + "/" + std::to_string(number);
    return state;
}

int modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// A state with every key of the file set, none to its default: a key left
// unset here fails the round trip below, which finds each key in its text.
FilesystemState everyKeySet() {
    FilesystemState state;
    state.lastTrim = 1700000001;
    state.lastScrub = 1700000002;
    state.lastBalance = 1700000003;
    state.problemFound = true;
    state.scrubInterrupted = true;
    state.btrfsErrorsAcknowledged = 12345678901234ULL;
    state.knownSnapshots = true;
    state.knownQuotas = false;
    state.knownReflink = true;
    state.knownXfsOnlineScrub = false;
    state.btrfsDamagedBlocks = {{4096, 1700000004}, {1u << 30, 1700000005}};
    state.damage = Damage{3, 2, 1700000006, DamageChange::Grown};
    state.knownDevice = "/dev/mapper/a b";
    state.knownMount = "/media/u/a = b\nc\n";
    state.lastMeasure = 1700000007;
    state.measureScore = 61;
    state.measureFiles = 200000;
    state.measureNeedsDefrag = true;
    state.measureInterrupted = true;
    state.measureSoFar = MeasureTally{2002, 3000, 2010, 4, 900, 73400320, 20971520, 8388608};
    StepRecord& scrub = state.results[stepName(StepKind::BtrfsScrub)];
    scrub.run = 1700000008;
    scrub.when = 1700000009;
    scrub.outcome = Outcome::ProblemFound;
    scrub.text = "3 blocks = damage\nhere";
    scrub.figures.errorsFound = 3;
    scrub.figures.bytesTrimmed = 7;
    scrub.notRun = NotRun::Waiting;
    scrub.notRunWhy = "on battery power = later";
    return state;
}

// The key as it stands in the file: a step's record by the scrub's.
std::string fileKey(const std::string& key) {
    const std::string step = "result.STEP.";
    return key.rfind(step, 0) == 0 ? "result.scrub." + key.substr(step.size()) : key;
}

// The number (from 1) of the first line of `key` in `text`; 0 when there is none.
int lineOf(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);)
        if (++number, line.rfind(key + " = ", 0) == 0) return number;
    return 0;
}

// The text with line `number` put as `replacement` (nothing: left out).
std::string withLine(const std::string& text, int number, const std::optional<std::string>& replacement) {
    std::istringstream lines(text);
    std::string out;
    int at = 0;
    for (std::string line; std::getline(lines, line);) {
        if (++at != number)
            out += line + "\n";
        else if (replacement)
            out += *replacement + "\n";
    }
    return out;
}

// A value no reader of each key can take; a text reads back whatever it holds.
const std::map<std::string, std::string>& damagedValues() {
    static const std::map<std::string, std::string> values = {
        {"last-trim", "9999999999999999999"},
        {"last-scrub", "soon"},
        {"last-balance", "-1"},
        {"problem-found", "maybe"},
        {"scrub-interrupted", "YES"},
        {"btrfs-errors-acknowledged", "18446744073709551616"},
        {"known-snapshots", "1"},
        {"known-quotas", ""},
        {"known-reflink", "yes no"},
        {"known-xfs-online-check", "true"},
        {"btrfs-damaged-block", "4096"},
        {"damage", "3 2 1700000006 worse"},
        {"last-measure", "yesterday"},
        {"measure-score", "6l"},
        {"measure-files", "12 files"},
        {"measure-needs-defrag", "no!"},
        {"measure-interrupted", "y"},
        {"measure-so-far", "1 2 3 4 5"},
        {"result.STEP.run", "0x10"},
        {"result.STEP.when", "1700000009.5"},
        {"result.STEP.outcome", "fine"},
        {"result.STEP.figures", "errors_found=three"},
        {"result.STEP.not-run", "later on battery power"},
    };
    return values;
}
const std::set<std::string> kTextKeys = {"known-device", "known-mount", "result.STEP.text"};

bool consistent(const FilesystemState& state) {
    if (!state.lastTrim) return false;
    const long number = static_cast<long>(*state.lastTrim);
    const FilesystemState expected = numbered(number);
    return state.lastScrub == expected.lastScrub && state.lastBalance == expected.lastBalance &&
           state.problemFound == expected.problemFound && state.scrubInterrupted == expected.scrubInterrupted &&
           state.defragResumeAfter == expected.defragResumeAfter;
}

}  // namespace

class TestDisksState : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void everyKeyReadBackAsWritten();
    void damagedValueIsUnknownAndTold_data();
    void damagedValueIsUnknownAndTold();
    void acknowledgedBtrfsErrorsKeptAndOldFilesRead();
    void missingStateIsNothingDone();
    void stateFileNamesGiveTheirUuidBack_data();
    void stateFileNamesGiveTheirUuidBack();
    void unsafeUuidsNameNoFile_data();
    void unsafeUuidsNameNoFile();
    void killedWriterLeavesWholeOrOld();
    void failedWriteKeepsTheOldState();
    void readsTheStatesOfTheFilesystems();
    void damagedFilesReadBackAsKept();
    void unreadPartIsToldAndUnknown_data();
    void unreadPartIsToldAndUnknown();
};

void TestDisksState::roundTrip() {
    QTemporaryDir dir;
    const std::string stateDir = (dir.path() + "/new/state").toStdString();  // made when missing
    FilesystemState state;
    state.lastTrim = 1700000000;
    state.lastBalance = 1700000123;
    state.problemFound = true;
    state.scrubInterrupted = true;
    state.defragResumeAfter = "/home/u/a file\nwith newline\\and backslash = x";
    state.lastMeasure = 1700000456;
    state.measureScore = 61;
    state.measureFiles = 200000;
    state.measureNeedsDefrag = true;
    state.measureInterrupted = true;
    state.measureResumeAfter = "d/a file\n2";
    state.measureSoFar = MeasureTally{2002, 3000, 2010, 4, 900, 73400320, 20971520, 8388608};
    QVERIFY(written(writeState(stateDir, "0b7c-AF12-uuid", state)));
    const FilesystemState back = readState(stateDir, "0b7c-AF12-uuid").state;
    // Both places in the one private file, each read back whole.
    QCOMPARE(back.measureResumeAfter, state.measureResumeAfter);
    QVERIFY(back.measureSoFar && *back.measureSoFar == *state.measureSoFar);
    QCOMPARE(back.lastMeasure, state.lastMeasure);
    QCOMPARE(back.measureScore, state.measureScore);
    QCOMPARE(back.measureFiles, state.measureFiles);
    QVERIFY(back.measureNeedsDefrag);
    QVERIFY(back.measureInterrupted);
    QCOMPARE(back.lastTrim, state.lastTrim);
    QVERIFY(!back.lastScrub);
    QCOMPARE(back.lastBalance, state.lastBalance);
    QVERIFY(back.problemFound);
    QVERIFY(back.scrubInterrupted);
    QCOMPARE(back.defragResumeAfter, state.defragResumeAfter);
    // The position names a file below a mount point: the public file holds
    // only a key; the position is in a folder of root's alone.
    QFile publicFile(QString::fromStdString(stateFilePath(stateDir, "0b7c-AF12-uuid")));
    QVERIFY(publicFile.open(QIODevice::ReadOnly));
    const QByteArray publicText = publicFile.readAll();
    QVERIFY2(!publicText.contains("a file") && publicText.contains("resume-key = "), publicText.constData());
    QVERIFY2(publicText.contains("measure-so-far = 2002 3000 2010 4 900 73400320 20971520 8388608\n"),
             publicText.constData());
    const QString privateFolder = QString::fromStdString(stateDir) + "/private";
    QCOMPARE(modeOf(privateFolder), 0700);
    const QStringList kept = QDir(privateFolder).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(modeOf(privateFolder + "/" + kept.first()), 0600);
    QCOMPARE(QFileInfo(QString::fromStdString(stateFilePath(stateDir, "0b7c-AF12-uuid"))).permissions() &
                 QFileDevice::WriteOther,
             QFileDevice::Permissions());
    // One file per filesystem, nothing else left behind.
    QCOMPARE(QDir(QString::fromStdString(stateDir)).entryList(QDir::Files | QDir::Hidden),
             QStringList{"fs-0b7c-AF12-uuid.state"});
    // Written again, cleared flags come back cleared.
    state.problemFound = false;
    state.defragResumeAfter.clear();
    state.measureNeedsDefrag = false;
    state.measureInterrupted = false;
    state.measureFiles.reset();
    QVERIFY(written(writeState(stateDir, "0b7c-AF12-uuid", state)));
    const FilesystemState again = readState(stateDir, "0b7c-AF12-uuid").state;
    QVERIFY(!again.problemFound);
    QVERIFY(again.defragResumeAfter.empty());
    QVERIFY(!again.measureNeedsDefrag && !again.measureInterrupted && !again.measureFiles);
    QCOMPARE(again.measureScore, state.measureScore);
    // The measurement's place alone still keeps the private file.
    QCOMPARE(again.measureResumeAfter, state.measureResumeAfter);
    state.measureResumeAfter.clear();
    state.measureSoFar.reset();
    QVERIFY(written(writeState(stateDir, "0b7c-AF12-uuid", state)));
    const FilesystemState cleared = readState(stateDir, "0b7c-AF12-uuid").state;
    QVERIFY(cleared.measureResumeAfter.empty() && !cleared.measureSoFar);
    QVERIFY(QDir(privateFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Every key is written for a state that sets it, and read back to the same state.
void TestDisksState::everyKeyReadBackAsWritten() {
    const std::string text = formatState(everyKeySet());
    for (const std::string& key : stateKeys()) QVERIFY2(lineOf(text, fileKey(key)) > 0, (key + "\n" + text).c_str());
    const StateReading reading = parseState(text);
    QVERIFY2(reading.problems.empty(), reading.problems.empty() ? "" : reading.problems.front().c_str());
    const FilesystemState& back = reading.state;
    QCOMPARE(formatState(back), text);
    QCOMPARE(back.knownMount, everyKeySet().knownMount);
    QCOMPARE(back.btrfsDamagedBlocks, everyKeySet().btrfsDamagedBlocks);
    QCOMPARE(back.results.at("scrub").notRunWhy, everyKeySet().results.at("scrub").notRunWhy);
}

// A value that cannot be read, whatever its key, is taken as if its line were
// not there, and the reader is told which line it was.
void TestDisksState::damagedValueIsUnknownAndTold_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("damaged");
    for (const std::string& key : stateKeys()) {
        if (kTextKeys.count(key)) continue;
        const auto damaged = damagedValues().find(key);
        QVERIFY2(damaged != damagedValues().end(), ("no damaged value for " + key).c_str());
        QTest::newRow(key.c_str()) << QString::fromStdString(key) << QString::fromStdString(damaged->second);
    }
}

void TestDisksState::damagedValueIsUnknownAndTold() {
    QFETCH(QString, key);
    QFETCH(QString, damaged);
    const std::string text = formatState(everyKeySet()), inFile = fileKey(key.toStdString());
    const int number = lineOf(text, inFile);
    QVERIFY(number > 0);
    const StateReading reading = parseState(withLine(text, number, inFile + " = " + damaged.toStdString()));
    const FilesystemState& read = reading.state;
    const FilesystemState without = parseState(withLine(text, number, std::nullopt)).state;
    QCOMPARE(formatState(read), formatState(without));
    QVERIFY(formatState(read) != text);
    QCOMPARE(reading.problems.size(), std::size_t(1));
    const QString told = QString::fromStdString(reading.problems.front());
    QVERIFY2(told.startsWith(QString("line %1: %2 is not ").arg(number).arg(QString::fromStdString(inFile))) &&
                 told.endsWith(" the engine can read; that part of its state is taken as unknown"),
             qPrintable(told));
}

void TestDisksState::acknowledgedBtrfsErrorsKeptAndOldFilesRead() {
    QTemporaryDir dir;
    const std::string stateDir = dir.path().toStdString();
    FilesystemState state;
    state.lastScrub = 1700000000;
    state.btrfsErrorsAcknowledged = 12345678901234ULL;
    QVERIFY(written(writeState(stateDir, "btrfs-uuid", state)));
    FilesystemState back = readState(stateDir, "btrfs-uuid").state;
    QCOMPARE(back.btrfsErrorsAcknowledged, std::uint64_t(12345678901234ULL));
    QCOMPARE(back.lastScrub, state.lastScrub);
    state.btrfsErrorsAcknowledged = 0;
    QVERIFY(written(writeState(stateDir, "btrfs-uuid", state)));
    QCOMPARE(readState(stateDir, "btrfs-uuid").state.btrfsErrorsAcknowledged, std::uint64_t(0));

    // A file from before the count was kept: everything else as written, nothing acknowledged.
    const std::string old = "last-scrub = 1700000000\nproblem-found = yes\nscrub-interrupted = no\n";
    std::ofstream(stateFilePath(stateDir, "old-uuid")) << old;
    back = readState(stateDir, "old-uuid").state;
    QCOMPARE(back.lastScrub, std::optional<std::time_t>(1700000000));
    QVERIFY(back.problemFound);
    QCOMPARE(back.btrfsErrorsAcknowledged, std::uint64_t(0));
    // A broken count acknowledges nothing.
    QCOMPARE(parseState("btrfs-errors-acknowledged = -3\n").state.btrfsErrorsAcknowledged, std::uint64_t(0));
    QCOMPARE(parseState("btrfs-errors-acknowledged = 7x\n").state.btrfsErrorsAcknowledged, std::uint64_t(0));
    QCOMPARE(parseState("btrfs-errors-acknowledged = 99999999999999999999\n").state.btrfsErrorsAcknowledged,
             std::uint64_t(0));
    // A number too big for its field is no abort: that part is unknown, and the reader is told.
    const StateReading hugeReading =
        parseState("last-scrub = 42\nlast-trim = 9999999999999999999\nproblem-found = yes\n");
    const FilesystemState& huge = hugeReading.state;
    QVERIFY(!huge.lastTrim);
    QCOMPARE(huge.lastScrub, std::optional<std::time_t>(42));
    QVERIFY(huge.problemFound);
    QCOMPARE(hugeReading.problems.size(), std::size_t(1));
    QCOMPARE(
        QString::fromStdString(hugeReading.problems.front()),
        QString("line 2: last-trim is not a time the engine can read; that part of its state is taken as unknown"));
    const StateReading tooBig = parseState("btrfs-errors-acknowledged = 18446744073709551616\n");
    QCOMPARE(tooBig.state.btrfsErrorsAcknowledged, std::uint64_t(0));
    QCOMPARE(tooBig.problems.size(), std::size_t(1));
    QVERIFY(
        QString::fromStdString(tooBig.problems.front()).startsWith("line 1: btrfs-errors-acknowledged is not a count"));
    const StateReading largest = parseState("btrfs-errors-acknowledged = 18446744073709551615\n");
    QCOMPARE(largest.state.btrfsErrorsAcknowledged, std::uint64_t(18446744073709551615ULL));
    QVERIFY(largest.problems.empty());
}

void TestDisksState::missingStateIsNothingDone() {
    QTemporaryDir dir;
    const FilesystemState state = readState(dir.path().toStdString(), "1234").state;
    QVERIFY(!state.lastTrim && !state.lastScrub && !state.lastBalance);
    QVERIFY(!state.problemFound && !state.scrubInterrupted);
    // Lines it does not know, and broken values, are left out.
    const FilesystemState parsed = parseState("future-key = 1\nlast-trim = soon\nlast-scrub = 42\ngarbage\n").state;
    QVERIFY(!parsed.lastTrim);
    QCOMPARE(parsed.lastScrub, std::optional<std::time_t>(42));
    // A broken measurement is none: the next files-only run measures.
    const FilesystemState measured =
        parseState("last-measure = yesterday\nmeasure-score = -1\nmeasure-files = 12x\nmeasure-needs-defrag = no\n")
            .state;
    QVERIFY(!measured.lastMeasure && !measured.measureScore && !measured.measureFiles);
    QVERIFY(!measured.measureNeedsDefrag && !measured.measureInterrupted);
    QVERIFY(!state.lastMeasure && !state.measureNeedsDefrag);
    // Sums of a stopped measurement that cannot all be read are none: it starts over.
    // Five counts are sums from before the bytes were kept: no sums to go on from.
    for (const char* broken :
         {"measure-so-far = 1 2 3 4 5\n", "measure-so-far = 1 2 3 4 5 6 7 8 9\n", "measure-so-far = 1 2 x 4 5 6 7 8\n",
          "measure-so-far = 1 2 3 4 5 6 7 99999999999999999999\n"})
        QVERIFY2(!parseState(broken).state.measureSoFar, broken);
    QVERIFY(parseState("measure-so-far = 1 2 3 4 5 6 7 8\n").state.measureSoFar ==
            MeasureTally({1, 2, 3, 4, 5, 6, 7, 8}));
}

// A user's status finds a filesystem's state by listing the folder: only the
// names of state files give a UUID, and the one they were made of.
void TestDisksState::stateFileNamesGiveTheirUuidBack_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("uuid");  // empty: no state file's name
    QTest::newRow("a state file") << QString::fromStdString(stateFileName("0b7c-AF12")) << "0b7c-AF12";
    QTest::newRow("a one-letter UUID") << QString::fromStdString(stateFileName("a")) << "a";
    QTest::newRow("its write in hand") << QString::fromStdString(stateTemporaryName("0b7c")) << "";
    QTest::newRow("its damaged files") << QString::fromStdString(damagedFilesName("0b7c")) << "";
    QTest::newRow("its lock") << QString::fromStdString(filesystemLockName("0b7c")) << "";
    QTest::newRow("its space map") << QString::fromStdString(spaceMapFileName("0b7c", false)) << "";
    QTest::newRow("a disk's health") << QString::fromStdString(diskHealthFileName("sda")) << "";
    QTest::newRow("no UUID between") << "fs-.state"
                                     << "";
}

void TestDisksState::stateFileNamesGiveTheirUuidBack() {
    QFETCH(QString, name);
    QFETCH(QString, uuid);
    const std::optional<std::string> found = uuidOfStateFile(name.toStdString());
    QCOMPARE(found.has_value(), !uuid.isEmpty());
    if (found) QCOMPARE(QString::fromStdString(*found), uuid);
}

void TestDisksState::unsafeUuidsNameNoFile_data() {
    QTest::addColumn<QString>("uuid");
    QTest::newRow("empty") << "";
    QTest::newRow("up the tree") << "../../etc/passwd";
    QTest::newRow("slash") << "a/b";
    QTest::newRow("dot") << "a.b";
    QTest::newRow("blank") << "a b";
    QTest::newRow("newline") << "a\nb";
    QTest::newRow("too long") << QString(65, 'a');
}

void TestDisksState::unsafeUuidsNameNoFile() {
    QFETCH(QString, uuid);
    QTemporaryDir dir;
    const std::string stateDir = dir.path().toStdString();
    QVERIFY(!isSafeUuid(uuid.toStdString()));
    QVERIFY(stateFilePath(stateDir, uuid.toStdString()).empty());
    const Result<void> attempt = writeState(stateDir, uuid.toStdString(), numbered(1));
    QVERIFY(!attempt);
    QVERIFY(!attempt.message().empty());
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

void TestDisksState::killedWriterLeavesWholeOrOld() {
    QTemporaryDir dir;
    const std::string stateDir = dir.path().toStdString();
    QVERIFY(written(writeState(stateDir, "uuid-1", numbered(0))));
    auto* random = QRandomGenerator::global();
    long newest = 0;
    for (int round = 0; round < 25; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Writes newer and newer states until it is killed in the middle of one.
            // A write cut short by the kill is what the round looks for; one that fails is no worse.
            for (long number = newest + 1;; ++number) (void)writeState(stateDir, "uuid-1", numbered(number));
        }
        ::usleep(static_cast<useconds_t>(random->bounded(2000, 40000)));
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        const FilesystemState state = readState(stateDir, "uuid-1").state;
        QVERIFY2(consistent(state), qPrintable(QString("round %1: a mixed or broken state").arg(round)));
        QVERIFY(*state.lastTrim >= newest);
        newest = static_cast<long>(*state.lastTrim);
    }
    QVERIFY2(newest > 0, "the writer never finished a write");
    // The next write clears what the killed writers left half done.
    QVERIFY(written(writeState(stateDir, "uuid-1", numbered(newest + 1))));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"fs-uuid-1.state"});
}

void TestDisksState::failedWriteKeepsTheOldState() {
    QTemporaryDir dir;
    const std::string stateDir = dir.path().toStdString();
    QVERIFY(written(writeState(stateDir, "keep", numbered(7))));

    // The folder cannot be made: a file stands where it should be.
    const std::string blocked = stateDir + "/file";
    std::ofstream(blocked) << "x";
    const Result<void> blockedWrite = writeState(blocked + "/state", "keep", numbered(8));
    QVERIFY(!blockedWrite);
    QVERIFY(QString::fromStdString(blockedWrite.message()).contains("file"));

    // The rename cannot happen: the old state stays, and no temporary file is left.
    const std::string other = stateDir + "/other";
    std::filesystem::create_directories(other + "/fs-keep.state/inside");
    const Result<void> renameWrite = writeState(other, "keep", numbered(9));
    QVERIFY(!renameWrite);
    QVERIFY(!renameWrite.message().empty());
    QCOMPARE(QDir(QString::fromStdString(other)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"fs-keep.state"});
    const FilesystemState state = readState(stateDir, "keep").state;
    QVERIFY(consistent(state));
    QCOMPARE(state.lastTrim, std::optional<std::time_t>(7));
}

void TestDisksState::readsTheStatesOfTheFilesystems() {
    QTemporaryDir dir;
    const std::string stateDir = dir.path().toStdString();
    QVERIFY(written(writeState(stateDir, "aaaa", numbered(3))));
    std::vector<Filesystem> filesystems(3);
    filesystems[0].facts.uuid = "aaaa";
    filesystems[1].facts.uuid = "bbbb";
    filesystems[2].facts.uuid = "../x";
    const auto states = readStates(stateDir, filesystems).states;
    QCOMPARE(states.size(), std::size_t(2));
    QVERIFY(consistent(states.at("aaaa")));
    QVERIFY(!states.at("bbbb").lastTrim);
}

// The names the kernel gave, whatever bytes they hold, come back as they
// were: one a line, escaped and unescaped by the one pair of the line protocol.
void TestDisksState::damagedFilesReadBackAsKept() {
    QTemporaryDir dir;
    const std::string stateDir = dir.path().toStdString();
    const std::vector<std::string> names = {"/srv/a file", "/srv/two\nlines", "/srv/back\\slash \\101 = x",
                                            std::string("/srv/\x01\x7f\xff", 8)};
    const Result<void> kept = keepDamagedFiles(stateDir, "1234-ab", names);
    QVERIFY2(kept, kept.message().c_str());
    QCOMPARE(*readDamagedFiles(stateDir, "1234-ab"), names);
    const Result<void> removed = keepDamagedFiles(stateDir, "1234-ab", {});
    QVERIFY2(removed, removed.message().c_str());
    QVERIFY(readDamagedFiles(stateDir, "1234-ab")->empty());
}

// A state file, or the place a defragmentation goes on from, that is there
// but cannot be read is said in one line naming the file, and that part is
// unknown: the work starts again from the beginning, never from a guess.
enum class Harm { StateIsAFolder, ResumeKeyDamaged, PositionGone, PositionCutShort, PositionIsAFolder };
Q_DECLARE_METATYPE(Harm)

void TestDisksState::unreadPartIsToldAndUnknown_data() {
    QTest::addColumn<Harm>("harm");
    QTest::addColumn<QString>("told");  // the line after the state file's path
    QTest::addColumn<bool>("restKnown");
    const QString position = "where its work goes on cannot be read (";
    const QString fromStart = "); it starts again from the beginning";
    QTest::newRow("state file a folder") << Harm::StateIsAFolder
                                         << ": cannot be read: Is a directory; all of its state is taken as unknown"
                                         << false;
    QTest::newRow("resume key damaged") << Harm::ResumeKeyDamaged
                                        << ": " + position + "resume-key is not a key the engine can read" + fromStart
                                        << true;
    QTest::newRow("position gone") << Harm::PositionGone
                                   << ": " + position +
                                          "cannot open RESUME in the private state folder: No such file or directory" +
                                          fromStart
                                   << true;
    QTest::newRow("position cut short") << Harm::PositionCutShort
                                        << ": " + position + "RESUME in the private state folder is cut short" +
                                               fromStart
                                        << true;
    QTest::newRow("position a folder")
        << Harm::PositionIsAFolder
        << ": " + position + "RESUME in the private state folder is not a regular file root alone may open" + fromStart
        << true;
}

void TestDisksState::unreadPartIsToldAndUnknown() {
    QFETCH(Harm, harm);
    QFETCH(QString, told);
    QFETCH(bool, restKnown);
    QTemporaryDir dir;
    const std::string stateDir = dir.path().toStdString(), uuid = "5e1f-0a";
    const std::string path = stateFilePath(stateDir, uuid);
    FilesystemState state = numbered(5);  // a problem found: an odd number
    QVERIFY(written(writeState(stateDir, uuid, state)));
    QVERIFY(readState(stateDir, uuid).problems.empty());
    const QString privateFolder = dir.path() + "/private";
    const QStringList positions = QDir(privateFolder).entryList({QString::fromStdString(resumeFilePrefix(uuid)) + "*"});
    QCOMPARE(positions.size(), 1);
    const std::string resume = (privateFolder + "/" + positions.first()).toStdString();
    switch (harm) {
    case Harm::StateIsAFolder:
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
        break;
    case Harm::ResumeKeyDamaged: {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string kept = text.str();
        const std::size_t key = kept.find("resume-key = ");
        QVERIFY(key != std::string::npos);
        kept.replace(key + 13, 16, "../../etc/passwd");
        std::ofstream(path, std::ios::trunc) << kept;
        break;
    }
    case Harm::PositionGone: std::filesystem::remove(resume); break;
    case Harm::PositionCutShort: std::filesystem::resize_file(resume, std::filesystem::file_size(resume) - 1); break;
    case Harm::PositionIsAFolder:
        std::filesystem::remove(resume);
        std::filesystem::create_directory(resume);
        break;
    }
    const StateReading reading = readState(stateDir, uuid);
    QCOMPARE(reading.problems.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(reading.problems.front()),
             QString::fromStdString(path) + told.replace("RESUME", positions.first()));
    QVERIFY(reading.state.defragResumeAfter.empty());
    QCOMPARE(reading.state.lastTrim, restKnown ? state.lastTrim : std::nullopt);
    QCOMPARE(reading.state.problemFound, restKnown && state.problemFound);
    // The planner's reading says the same.
    std::vector<Filesystem> filesystems(1);
    filesystems[0].facts.uuid = uuid;
    QCOMPARE(readStates(stateDir, filesystems).problems, reading.problems);
}

QTEST_GUILESS_MAIN(TestDisksState)
#include "test_disks_state.moc"
