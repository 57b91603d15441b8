// The plan as a table: a made-up mount table and sysfs tree, a config, the
// filesystems' own facts and state in; every step and skip, with its reason, out.
#include "plan/Collect.h"
#include "plan/DisksConfig.h"
#include "machine/MountTable.h"
#include "plan/PlanPrinter.h"
#include "plan/Planner.h"
#include "SysfsFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <ctime>
#include <fstream>

using namespace disks;

namespace {

// This is 2027-01-15 08:00:00 UTC. The expected times are this moment plus or minus whole days,
// which is why they all end in 08:00:00: "trim=-3" gives 2027-01-12T08:00:00. Changing the value
// means rewriting the dates in the expected lines.
constexpr std::time_t kNow = 1800000000;
constexpr std::time_t kDay = 86400;
// The tail of a reason whose step has a time budget, in the wording for a config without a
// budget-minutes line. It starts with "; " so that it can follow any reason, and the row adds the
// closing bracket. A row that sets budget-minutes has to write its own tail.
const QString kBudget = "; at most 10 min this run";

// One mountinfo line; `target` as the kernel writes it (octal escapes).
QString mi(const QString& number, const QString& root, const QString& target, const QString& options,
           const QString& type, const QString& source, const QString& superOptions = "rw") {
    // The counter lives for the whole program, so no two lines of a table share a mount id; the
    // first is 31 and the parent id stays 1. The id is filled in by its own arg() call, and the
    // other seven fields together in one pass, so a percent sign inside a path could not be taken
    // for a further placeholder. The " - " follows the options directly, meaning that no optional
    // fields are present.
    static int id = 30;
    return QString("%1 1 %2 %3 %4 %5 - %6 %7 %8")
        .arg(++id)
        .arg(number, root, target, options, type, source, superOptions);
}

// The trailing newline lets callers join tables with +, as the quiet plan rows do with their
// pseudo filesystems. An empty list gives a single blank line, which is the table the optimiser
// row without mounts uses.
QString lines(const QStringList& list) { return list.join('\n') + '\n'; }

// Turns "scrub=-1,interrupted" into scrub -> "-1" and interrupted -> "". A name without "=" is
// kept with an empty value, so callers test flags with count() rather than by value. Only the
// first "=" splits, so a value may hold others but not the separator. Empty items are dropped,
// blanks are not trimmed, and of two equal names the later one wins.
std::map<QString, QString> keyValues(const QString& text, QChar separator = ',') {
    std::map<QString, QString> values;
    for (const QString& item : text.split(separator, Qt::SkipEmptyParts)) {
        const int equals = item.indexOf('=');
        values[equals < 0 ? item : item.left(equals)] = equals < 0 ? QString() : item.mid(equals + 1);
    }
    return values;
}

// Keeps three cases apart: a name that is absent takes the fallback, "?" clears the field to mean
// that the fact could not be read, and anything else is parsed as a number. Text that is no number
// parses as 0. For a bool field "1" is true and "0" false. Callers name T themselves, since it
// could not be deduced from a plain 0 or false given as the fallback.
template <typename T>
void setOptional(std::optional<T>& field, const std::map<QString, QString>& values, const QString& key,
                 std::optional<T> fallback) {
    const auto found = values.find(key);
    if (found == values.end())
        field = fallback;
    else if (found->second == "?")
        field.reset();
    else
        field = static_cast<T>(found->second.toULongLong());
}

// The probes' facts for every filesystem of a row: all good unless the row's
// "name=value" list, "," between, says otherwise ("errors=3,free=5").
void fakeProbe(Filesystem& filesystem, const QString& rowFacts) {
    // The same list is applied to each filesystem the probe is called for, so a row cannot give
    // two filesystems different facts. Rows that need a contrast, such as xfs with and without
    // reflink, are split into two.
    const auto values = keyValues(rowFacts);
    FilesystemFacts& facts = filesystem.facts;
    // The name makes the default ids differ from device to device, for example "uuid-sdb1" and
    // "uuid-sdb2". That matters because run() keys the kept state by UUID, and because equal btrfs
    // ids would make two filesystems count as one.
    const std::string name = filesystem.device.kernelName.empty() ? "x" : filesystem.device.kernelName;
    // "uuid=" with nothing after it gives an empty UUID, which is how a row says that the UUID is
    // unknown. Leaving the name out gives the default instead.
    facts.uuid = values.count("uuid") ? values.at("uuid").toStdString() : "uuid-" + name;
    // The fsid is set for btrfs alone. "fsid=same" gives all btrfs filesystems of a row one id,
    // although their device numbers differ.
    if (filesystem.fsType == "btrfs")
        facts.btrfsFsid = values.count("fsid") ? values.at("fsid").toStdString() : "fsid-" + name;
    // The default 0 means that the record was read and holds no errors. "errors=?" leaves the
    // field empty, which the planner treats quite differently: an ext4 filesystem is then left
    // alone.
    setOptional<std::uint64_t>(facts.recordedErrors, values, "errors", 0);
    setOptional<std::uint64_t>(facts.freeBytes, values, "free", 50);
    // With a total of 100 the value of "free" reads as a percentage: "free=9" is 9% free, just
    // under the 10% that defragmenting and balancing need, and the default of 50 is well above it.
    facts.totalBytes = 100;
    setOptional<bool>(facts.btrfsHasSnapshots, values, "snapshots", false);
    setOptional<bool>(facts.btrfsQuotasOn, values, "quotas", false);
    setOptional<bool>(facts.btrfsBalanceRunning, values, "balance", false);
    setOptional<bool>(facts.xfsReflink, values, "reflink", false);
    setOptional<bool>(facts.xfsOnlineScrubInKernel, values, "xfsscrub", false);
}

// "path|block|major:minor|exclusive|type|uuid" entries, ";" between them.
UnmountedDevice fakeInspect(const std::string& path, const QString& devices) {
    // The path must match an entry exactly as the config wrote it. Two entries may carry the same
    // device number under different paths, which is how the rows make an alias of one device. A
    // path without an entry gets a default device, and the plan then reports it as not a block
    // device.
    for (const QString& entry : devices.split(';', Qt::SkipEmptyParts)) {
        const QStringList fields = entry.split('|');
        if (fields.value(0).toStdString() != path) continue;
        UnmountedDevice device;
        // The fields are read with value(), which gives an empty string past the end of the list,
        // so a short entry yields zeros, false and empty text instead of an out-of-range access.
        // "/dev/blank|1|8:99|1||" is thus a block device that opens exclusively but has neither
        // type nor UUID.
        device.isBlockDevice = fields.value(1) == "1";
        const QStringList number = fields.value(2).split(':');
        device.number = {number.value(0).toUInt(), number.value(1).toUInt()};
        device.exclusiveOpenOk = fields.value(3) == "1";
        device.fsType = fields.value(4).toStdString();
        device.uuid = fields.value(5).toStdString();
        return device;
    }
    return {};
}

// The state kept from earlier runs, from the row's "name=value" list: times
// in days from now ("trim=-3"), flags by their name alone ("problem").
FilesystemState fakeState(const QString& rowState) {
    const auto values = keyValues(rowState);
    FilesystemState state;
    // A missing name means the event has not happened yet, which is not the same as "measured=0",
    // an event right now. Negative days lie in the past and positive ones in the future, so
    // "trim=5" tests a date that the clock has not reached.
    auto when = [&values](const QString& key) -> std::optional<std::time_t> {
        if (!values.count(key)) return std::nullopt;
        return kNow + values.at(key).toLongLong() * kDay;
    };
    state.lastTrim = when("trim");
    state.lastScrub = when("scrub");
    state.lastBalance = when("balance");
    // A flag counts as set by being present at all, so "problem=0" would set it as well. To leave
    // a flag off, leave its name out.
    state.problemFound = values.count("problem");
    state.scrubInterrupted = values.count("interrupted");
    // The counts are assigned only when the row gives them, so the planner can tell an unknown
    // score from a score of 0: "measured=-6" alone is reported as "fragmentation unknown", and
    // "score=0" as "fragmentation 0%".
    if (values.count("acknowledged")) state.btrfsErrorsAcknowledged = values.at("acknowledged").toULongLong();
    state.lastMeasure = when("measured");
    if (values.count("score")) state.measureScore = values.at("score").toULongLong();
    if (values.count("files")) state.measureFiles = values.at("files").toULongLong();
    state.measureNeedsDefrag = values.count("needsdefrag");
    state.measureInterrupted = values.count("measureinterrupted");
    if (values.count("resume")) state.defragResumeAfter = values.at("resume").toStdString();
    // The three damage names belong together: a row that gives damageblocks must also give
    // damagefiles and damagesince, because both are read without a check for their absence.
    // "damageblocks=16,damagefiles=2,damagesince=-3" becomes 16 blocks in 2 files, damaged since
    // 2027-01-12.
    if (values.count("damageblocks"))
        state.damage = Damage{values.at("damageblocks").toULongLong(), values.at("damagefiles").toULongLong(),
                              *when("damagesince"), DamageChange::Unchanged};
    return state;
}

// Maps the tool column to a request. "scandskw" keeps the default tool, the check. Any other name
// selects the optimiser, and there a name other than "/U" and "/Q" means the full mode, so "full"
// and "/ALL" give the same request. A mistyped name therefore also plans a full run.
Request request(const QString& name) {
    Request request;
    // The request asks for the plan alone, which also gives the lines their "would run" wording.
    request.planOnly = true;
    if (name == "scandskw") return request;
    request.tool = Tool::Optimise;
    request.mode = name == "/U"   ? OptimiseMode::FilesOnly
                   : name == "/Q" ? OptimiseMode::FreeSpaceOnly
                                  : OptimiseMode::Full;
    return request;
}

// As a QStringList the lines can be compared by QCOMPARE, which names the first index that
// differs, and be searched and trimmed with Qt's own calls.
QStringList toQt(const std::vector<std::string>& list) {
    QStringList result;
    for (const std::string& line : list) result << QString::fromStdString(line);
    return result;
}

// One row of the plan table: what differs from an ordinary check run on mains.
// `disks`: what the last check kept of each disk, "/dev/sdb:problem:-10" (its
// health, and the days since its self-test was asked, or "-" for never),
// ";" between disks, or "none". A row that leaves it empty is not about the
// disks' health: their health lines are left out of its comparison.
struct Case {
    // Rows fill this with designated initialisers, which must follow the order of declaration
    // here, so moving a field means reordering the rows that name it. A field a row leaves out is
    // empty, apart from the tool, which defaults to the check.
    QString mountinfo{}, config{}, facts{}, state{}, environment{}, tool = "scandskw", unmounted{}, disks{};
    QStringList expected{};
};

// The values must be streamed in the order of the addColumn() calls in plans_data(). Nearly all
// the columns are QString, so Qt's type check would not notice two of them swapped; the rows would
// just feed the wrong input.
void row(const char* name, const Case& c) {
    QTest::newRow(name) << c.mountinfo << c.config << c.facts << c.state << c.environment << c.tool << c.unmounted
                        << c.disks << c.expected;
}

// The plan without its disks' health entries, for the tests of what it does with filesystems.
std::vector<PlannedStep> withoutHealth(std::vector<PlannedStep> steps) {
    // The steps are taken by value, so the caller's outcome keeps its health steps. Tests that
    // index or count steps go through here, because a check plans a health step ahead of the first
    // filesystem on each disk, and that would shift their numbers.
    std::erase_if(steps, [](const PlannedStep& step) { return step.kind == StepKind::DiskHealth; });
    return steps;
}

// Parses "/dev/sdb:problem:-10" into its device, its health and the time its self-test was asked,
// here ten days before now. Each record claims to have been checked one day ago, whatever the row
// says.
std::vector<DiskRecord> keptDisks(const QString& kept) {
    std::vector<DiskRecord> records;
    for (const QString& one : kept.split(';', Qt::SkipEmptyParts)) {
        const QStringList parts = one.split(':');
        // This also handles the word "none": it has one part instead of three, so it adds no
        // record. The text is still not empty, however, and that makes run() keep the health
        // lines. "none" thus stands for disks about which nothing is known yet, in a row that does
        // look at their health.
        if (parts.size() != 3) continue;
        DiskRecord record;
        record.device = parts[0].toStdString();
        // A health word that diskHealthOf() does not know becomes NotRead, so a typing error in a
        // row shows as a different plan and not as a crash.
        record.health = diskHealthOf(parts[1].toStdString()).value_or(DiskHealth::NotRead);
        record.checked = kNow - kDay;
        // The expected reasons for a failing disk quote this summary word for word, so the two
        // texts have to change together.
        if (record.health == DiskHealth::Problem) record.summary = "3120 reallocated sectors, 24 pending; back up now";
        // With "-" the time stays unset, which means that no self-test was asked so far, as
        // opposed to one asked today ("0").
        if (parts[2] != "-") record.selfTestAsked = kNow + parts[2].toLongLong() * kDay;
        records.push_back(record);
    }
    return records;
}

}  // namespace

// Qt Test calls initTestCase() first, and before each table-driven slot its _data() twin. The
// slots share the temporary directory and the sysfs tree in it, and go through run() for their
// plans. Since run() writes the mount table anew on each call, no slot depends on what another one
// left behind.
class TestDisksPlanner : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void plans_data();
    void plans();
    void hostileMountPointsAreDecodedAndEscaped();
    void nothingLeftOutIsProbed();
    void budgetsOnlyForHeavyStepsOfCheckAndFilesOnly_data();
    void budgetsOnlyForHeavyStepsOfCheckAndFilesOnly();
    void planCountsWouldRunAndSkipped();
    void quietPlanCountsWhatItLeavesOut_data();
    void quietPlanCountsWhatItLeavesOut();
    void nextMeasurementIsGiven_data();
    void nextMeasurementIsGiven();
    void realMountTableParses();

private:
    // A step refers to its filesystem through its `filesystem` member, which the budget test
    // follows after run() has returned, so the filesystems travel in the same object as the steps.
    struct Outcome {
        std::vector<Filesystem> filesystems;
        std::vector<PlannedStep> steps;
        QStringList lines;   // the plan lines, without the closing "Plan:" line
        QStringList probed;  // the targets the probe was called for
    };
    // An empty `disks` means that the test is not about disk health, and the health lines are then
    // taken out of `lines`. They stay in `steps`, so a test that looks at the steps filters them
    // with withoutHealth().
    Outcome run(const QString& mountinfo, const QString& configText, const QString& facts, const QString& state,
                const QString& environment, const QString& tool, const QString& unmounted, const QString& disks = {});

    // The directory holds the mount table and the made-up sysfs tree, and is deleted with the test
    // object. The path in machine_ leads into it and is of use only as long as it exists.
    QTemporaryDir dir_;
    std::string sysRoot_;
    std::string machine_;  // the standard machine's sysfs
};

void TestDisksPlanner::initTestCase() {
    // This has to come first, since the paths below are built from the directory. If it fails, Qt
    // Test runs none of the test functions.
    QVERIFY(dir_.isValid());
    // The reasons give local times: the expected ones are in UTC.
    qputenv("TZ", "UTC");
    ::tzset();
    // One tree is built for all the tests, as the rows name their devices from the same standard
    // machine. The expected plans show what it holds: sda and nvme0n1 are solid-state, sdb is a
    // hard disk, and sdc and sdd are hot-plugged.
    machine_ = (dir_.path() + "/sys").toStdString();
    SysfsFixture(machine_).buildStandardMachine();
}

// Takes a row through the real code from end to end: the table is written and parsed, the config
// parsed, the filesystems collected, and the plan made and printed. Only the probe, the look at
// unmounted devices, the kept state and the disk records are made up. The clock is an argument as
// well, so the result does not depend on the day of the run.
TestDisksPlanner::Outcome TestDisksPlanner::run(const QString& mountinfo, const QString& configText,
                                                const QString& facts, const QString& state, const QString& environment,
                                                const QString& tool, const QString& unmounted, const QString& disks) {
    Outcome outcome;
    const std::string table = (dir_.path() + "/mountinfo").toStdString();
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before readMountTable() opens it. As a named variable it would stay
    // open, perhaps with the text still in its buffer. Opening it also truncates the table of the
    // previous call.
    std::ofstream(table) << mountinfo.toStdString();
    std::string error;
    const auto mounts = readMountTable(table);
    // A table or config that does not parse is a mistake in the row, so the program stops at once.
    // QVERIFY and QFAIL are no help here: they leave the function with a plain return, which does
    // not fit one that returns an Outcome.
    if (!mounts) qFatal("mount table: %s", mounts.message().c_str());
    const auto config = parseConfig(configText.toStdString(), "disks.conf", error);
    if (!config) qFatal("config: %s", error.c_str());

    MachineView machine;
    machine.sysRoot = machine_;
    machine.devRoot = (dir_.path() + "/no-dev").toStdString();  // no device nodes: sysfs names them
    // The lambda holds `unmounted` by reference, which is sound because the machine view does not
    // outlive this call.
    machine.inspect = [&unmounted](const std::string& path) { return fakeInspect(path, unmounted); };
    QStringList& probed = outcome.probed;
    // The probe notes the target before it fills in the facts, so `probed` lists the filesystems
    // in the order in which the collector asked about them. nothingLeftOutIsProbed() relies on
    // this to show that a filesystem the config or its type rules out is not touched.
    outcome.filesystems = collectFilesystems(
        *mounts, *config,
        [&facts, &probed](Filesystem& filesystem) {
            probed << QString::fromStdString(targetOf(filesystem));
            fakeProbe(filesystem, facts);
        },
        machine);

    std::map<std::string, FilesystemState> states;
    // All filesystems of a row get the same state. If two of them share a UUID, or have none, they
    // write the same entry twice with equal values, so nothing is lost.
    for (const Filesystem& filesystem : outcome.filesystems) states[filesystem.facts.uuid] = fakeState(state);
    const std::vector<DiskRecord> kept = keptDisks(disks);
    // Hands each filesystem the records of the disks under it, matched by device path. Two
    // partitions of /dev/sdb both receive its record, a filesystem over two disks can receive two,
    // and a record for a disk that no filesystem of the row lies on is dropped without a word.
    for (Filesystem& filesystem : outcome.filesystems)
        for (const DiskRecord& record : kept)
            if (std::find(filesystem.device.disks.begin(), filesystem.device.disks.end(), record.device) !=
                filesystem.device.disks.end())
                filesystem.diskRecords.push_back(record);
    // The environment takes "battery" as a flag and "fstrim=2" as the days since systemd's timer
    // last trimmed. Unlike the times in the state list this is a positive count, since it is
    // subtracted: 2 gives 2027-01-13. Without them the machine is on mains power and the timer's
    // last run is unknown.
    const auto env = keyValues(environment);
    const PowerSource power = env.count("battery") ? PowerSource::Battery : PowerSource::Mains;
    std::optional<std::time_t> fstrim;
    if (env.count("fstrim")) fstrim = kNow - env.at("fstrim").toLongLong() * kDay;

    outcome.steps = plan(outcome.filesystems, *config, states, power, kNow, fstrim, request(tool));
    // Every line, as /DETAILED gives them, so that each reason is seen.
    outcome.lines = toQt(planLines(outcome.steps, true));
    // The closing "Plan:" line is there even for an empty plan, so there is always one to remove.
    // planCountsWouldRunAndSkipped() and the quiet plan tests look at it instead.
    outcome.lines.removeLast();
    // Both conditions are needed. An unmounted device also has a line that starts with "/dev/",
    // such as "/dev/sdb3: read-only check would run", and that one must stay; the ": health " part
    // tells the two apart.
    if (disks.isEmpty())
        outcome.lines.removeIf(
            [](const QString& line) { return line.startsWith("/dev/") && line.contains(": health "); });
    return outcome;
}

// The columns are declared in the order in which row() streams its values, and the names must
// match those that plans() fetches. Each row's expected list is the complete plan in order, so an
// additional step, a missing one or a changed reason fails it.
void TestDisksPlanner::plans_data() {
    QTest::addColumn<QString>("mountinfo");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("facts");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("unmounted");
    QTest::addColumn<QString>("disks");
    QTest::addColumn<QStringList>("expected");
    // These are the mounts most rows start from: root on a SATA SSD, and /data on a hard disk.
    // Rows that need other options or types write their own line.
    const QString root = mi("8:1", "/", "/", "rw,relatime", "ext4", "/dev/sda1");
    const QString hdd = mi("8:17", "/", "/data", "rw,relatime", "ext4", "/dev/sdb1");
    // btrfs mounts show an anonymous device number, here 0:41, which belongs to no disk. The disk
    // has to be found from the source, /dev/sdb1, whereas the ext4 and xfs lines carry the number
    // of the partition itself.
    const QString hddBtrfs = mi("0:41", "/", "/pool", "rw,relatime", "btrfs", "/dev/sdb1", "rw,space_cache=v2");
    const QString ssdBtrfs = mi("0:42", "/", "/fast", "rw,relatime", "btrfs", "/dev/nvme0n1p1", "rw,ssd");
    const QString hddXfs = mi("8:17", "/", "/xfs", "rw,relatime", "xfs", "/dev/sdb1");

    // ---- the gates ----
    row("pseudo filesystems", {.mountinfo = lines({mi("0:22", "/", "/proc", "rw,nosuid", "proc", "proc"),
                                                   mi("0:23", "/", "/run", "rw", "tmpfs", "tmpfs"),
                                                   mi("0:24", "/", "/sys/fs/cgroup", "rw", "cgroup2", "cgroup2")}),
                               .expected = {"/proc: skipped (pseudo filesystem: no block device under it)",
                                            "/run: skipped (pseudo filesystem: no block device under it)",
                                            "/sys/fs/cgroup: skipped (pseudo filesystem: no block device under it)"}});
    // The type alone decides. The last mount is a fuseblk on /dev/sdb1, a real local partition
    // that passes as a hard disk elsewhere, and it is still left out as FUSE.
    row("network and FUSE",
        {.mountinfo = lines({mi("0:50", "/", "/net", "rw", "nfs4", "server:/export"),
                             mi("0:51", "/", "/smb", "rw", "cifs", "//server/share"),
                             mi("0:52", "/", "/home/u/remote", "rw", "fuse.sshfs", "u@host:"),
                             mi("8:17", "/", "/ntfs", "rw", "fuseblk", "/dev/sdb1")}),
         .expected = {"/net: skipped (network filesystem)", "/smb: skipped (network filesystem)",
                      "/home/u/remote: skipped (FUSE filesystem)", "/ntfs: skipped (FUSE filesystem)"}});
    // A mount can be read-only in two places, and each mount here has one of them: /data in its
    // own mount options, /old in the options of its superblock while the mount says "rw". Both
    // include lines match, and neither overrides the gate.
    row("read-only mount, also when included",
        {.mountinfo = lines({mi("8:17", "/", "/data", "ro,relatime", "ext4", "/dev/sdb1"),
                             mi("8:18", "/", "/old", "rw,relatime", "ext4", "/dev/sdb2", "ro,errors=remount-ro")}),
         .config = "include = /data\ninclude = /old",
         .expected = {"/data: skipped (read-only mount)", "/old: skipped (read-only mount)"}});
    // Naming /win in an include line does not change its reason, so an include opens no way to a
    // type the planner cannot handle.
    row("other filesystem types, also when included",
        {.mountinfo = lines(
             {mi("8:17", "/", "/win", "rw", "ntfs3", "/dev/sdb1"), mi("8:18", "/", "/z", "rw", "f2fs", "/dev/sdb2")}),
         .config = "include = /win",
         .expected = {"/win: skipped (filesystem type ntfs3 is not handled)",
                      "/z: skipped (filesystem type f2fs is not handled)"}});
    // The last mount is a device-mapper volume whose own number says nothing about a loop device.
    // It gets the loop reason because of what lies beneath it, so the gate must look down through
    // the stack and not just at the mounted device.
    row("loop, nbd, zram and ram devices",
        {.mountinfo = lines(
             {mi("7:0", "/", "/img", "rw", "ext4", "/dev/loop0"), mi("43:0", "/", "/nbd", "rw", "ext4", "/dev/nbd0"),
              mi("251:0", "/", "/zram", "rw", "ext4", "/dev/zram0"), mi("1:0", "/", "/ram", "rw", "ext2", "/dev/ram0"),
              mi("254:2", "/", "/lv", "rw", "xfs", "/dev/mapper/vg-loopy")}),
         .expected = {"/img: skipped (loop device; include it in the config to have it handled)",
                      "/nbd: skipped (network block device, nbd)", "/zram: skipped (compressed RAM disk, zram)",
                      "/ram: skipped (RAM disk)",
                      "/lv: skipped (loop device; include it in the config to have it handled)"}});
    // All four are included, yet only the loop device gets through. The other three keep the same
    // reasons as without the include, and unlike the loop reason those do not suggest an include
    // line.
    row("include admits loop, never nbd, zram or ram",
        {.mountinfo = lines({mi("7:0", "/", "/img", "rw", "ext4", "/dev/loop0"),
                             mi("43:0", "/", "/nbd", "rw", "ext4", "/dev/nbd0"),
                             mi("251:0", "/", "/zram", "rw", "ext4", "/dev/zram0"),
                             mi("1:0", "/", "/ram", "rw", "ext2", "/dev/ram0")}),
         .config = "include = /img\ninclude = /nbd\ninclude = /zram\ninclude = /ram",
         .expected = {"/img: error record would run (read at every check)", "/nbd: skipped (network block device, nbd)",
                      "/zram: skipped (compressed RAM disk, zram)", "/ram: skipped (RAM disk)"}});
    // One of these is a partition and the other a filesystem on the whole disk /dev/sdd, so the
    // hot-plug test must work for both. The reason names the config line that would admit them,
    // which the row for include-removable then uses.
    row("USB and removable disks",
        {.mountinfo = lines({mi("8:33", "/", "/media/u/stick", "rw", "vfat", "/dev/sdc1"),
                             mi("8:48", "/", "/media/u/card", "rw", "ext4", "/dev/sdd")}),
         .expected = {"/media/u/stick: skipped (removable or hot-plugged disk; name it in an include-removable line to "
                      "have it handled)",
                      "/media/u/card: skipped (removable or hot-plugged disk; name it in an include-removable line to "
                      "have it handled)"}});
    // Any stick can be given the name, UUID or label an include line names.
    row("include alone never admits hot-plugged disks",
        {.mountinfo = lines({mi("8:33", "/", "/media/u/stick", "rw", "vfat", "/dev/sdc1"),
                             mi("8:48", "/", "/media/u/card", "rw", "ext4", "/dev/sdd")}),
         .config = "auto = no\ninclude = /media/u/stick/\ninclude = /dev/sdd",
         .expected = {"/media/u/stick: skipped (removable or hot-plugged disk; name it in an include-removable line to "
                      "have it handled)",
                      "/media/u/card: skipped (removable or hot-plugged disk; name it in an include-removable line to "
                      "have it handled)"}});
    // The trailing slash in the config still matches the mount point. Being admitted lifts this
    // one gate and no more: the stick is vfat, so it goes on to the check and is skipped there for
    // another reason, while the ext4 card has its error record read.
    row("include-removable admits hot-plugged disks",
        {.mountinfo = lines({mi("8:33", "/", "/media/u/stick", "rw", "vfat", "/dev/sdc1"),
                             mi("8:48", "/", "/media/u/card", "rw", "ext4", "/dev/sdd")}),
         .config = "include-removable = /media/u/stick/\ninclude-removable = /dev/sdd",
         .expected = {"/media/u/stick: online check skipped (vfat cannot be checked while mounted)",
                      "/media/u/card: error record would run (read at every check)"}});
    // The config names /var/www, a bind mount of a directory inside /srv. Both mounts have the
    // number 8:18, so excluding one excludes the filesystem, and the plan reports it once under
    // its root mount. The text after "#" is a comment and no part of the value.
    row("exclude, by mount point, device or another mount of it",
        {.mountinfo = lines({root, hdd, mi("8:18", "/", "/srv", "rw", "ext4", "/dev/sdb2"),
                             mi("8:18", "/www", "/var/www", "rw", "ext4", "/dev/sdb2")}),
         .config = "exclude = /data\nexclude = /var/www  # a bind mount of /srv",
         .expected = {"/: error record would run (read at every check)", "/data: skipped (excluded by the config)",
                      "/srv: skipped (excluded by the config)"}});
    // The two lines name the same filesystem in different ways, by mount point and by device, so
    // the conflict shows only once both have been matched to it.
    row("exclude beats include", {.mountinfo = lines({hdd}),
                                  .config = "include = /data\nexclude = /dev/sdb1",
                                  .expected = {"/data: skipped (excluded by the config)"}});
    // /proc gets the reason about the config and not the one about pseudo filesystems, so the
    // question whether a mount was chosen at all is asked before its type. The quiet plan's count
    // of "mounts not included" rests on this order.
    row("automatic choice off takes only what is included",
        {.mountinfo = lines({root, hdd, mi("0:22", "/", "/proc", "rw", "proc", "proc")}),
         .config = "auto = no\ninclude = /data",
         .expected = {"/: skipped (not included in the config, and the automatic choice is off)",
                      "/data: error record would run (read at every check)",
                      "/proc: skipped (not included in the config, and the automatic choice is off)"}});
    // The bind mount of /srv/x comes first in the table, yet /data is reported, because its root
    // is "/". Of two such mounts the earlier one wins, so /data-again gets no line. /sub-only has
    // no root mount in the table and stands for itself. The state of one day ago keeps the btrfs
    // scrubs out of the way: 2027-01-14 plus 30 days is 2027-02-13.
    row("each filesystem once, at its root mount",
        {.mountinfo = lines({mi("8:17", "/srv/x", "/srv/bind", "rw", "ext4", "/dev/sdb1"), hdd,
                             mi("8:17", "/", "/data-again", "rw", "ext4", "/dev/sdb1"),
                             mi("0:41", "/@home", "/home", "rw", "btrfs", "/dev/nvme0n1p1"),
                             mi("0:41", "/", "/mnt/pool", "rw", "btrfs", "/dev/nvme0n1p1"),
                             mi("0:43", "/@", "/sub-only", "rw", "btrfs", "/dev/sda1")}),
         .state = "scrub=-1",
         .expected = {
             "/data: error record would run (read at every check)",
             "/mnt/pool: device stats would run (read at every check)",
             "/mnt/pool: scrub skipped (last scrub 2027-01-14T08:00:00+00:00, next after 2027-02-13T08:00:00+00:00)",
             "/sub-only: device stats would run (read at every check)",
             "/sub-only: scrub skipped (last scrub 2027-01-14T08:00:00+00:00, next after 2027-02-13T08:00:00+00:00)"}});
    // The two mounts differ in number, source and target, so their equal fsid is the only thing
    // that ties them together. The first mount in the table gives the name.
    row("one btrfs over several devices, by fsid",
        {.mountinfo = lines({mi("0:41", "/", "/pool", "rw", "btrfs", "/dev/sdb1"),
                             mi("0:44", "/", "/pool2", "rw", "btrfs", "/dev/sdb2")}),
         .facts = "fsid=same",
         .state = "scrub=-1",
         .expected = {
             "/pool: device stats would run (read at every check)",
             "/pool: scrub skipped (last scrub 2027-01-14T08:00:00+00:00, next after 2027-02-13T08:00:00+00:00)"}});

    // ---- the check ----
    row("check: ext4, xfs, vfat mounted",
        {.mountinfo = lines({root, hddXfs, mi("259:4", "/", "/boot/efi", "rw", "vfat", "/dev/nvme0n1p4")}),
         .expected = {"/: error record would run (read at every check)",
                      "/xfs: online check skipped (no online check in this kernel)",
                      "/boot/efi: online check skipped (vfat cannot be checked while mounted)"}});
    // The fact is what the kernel offers and not a setting. An xfs online check reads a lot, so
    // the step carries a budget, unlike the reading of an ext4 error record.
    row("check: xfs online check where the kernel has it",
        {.mountinfo = lines({hddXfs}),
         .facts = "xfsscrub=1",
         .expected = {"/xfs: online check would run (the kernel provides an online check" + kBudget + ")"}});
    row("check: scrub never done", {.mountinfo = lines({hddBtrfs}),
                                    .expected = {"/pool: device stats would run (read at every check)",
                                                 "/pool: scrub would run (no scrub recorded yet" + kBudget + ")"}});
    // 31 days have passed, one more than the interval of 30, and the reason gives the time of the
    // last scrub together with the interval it exceeded.
    row("check: scrub due",
        {.mountinfo = lines({hddBtrfs}),
         .state = "scrub=-31",
         .expected = {"/pool: device stats would run (read at every check)",
                      "/pool: scrub would run (last scrub 2026-12-15T08:00:00+00:00, every 30 days" + kBudget + ")"}});
    // 10 of the 30 days have passed, so the next scrub falls after 2027-01-05 plus 30 days,
    // 2027-02-04. The device stats do not wait for this interval: they are read in each check.
    row("check: scrub not due",
        {.mountinfo = lines({hddBtrfs}),
         .state = "scrub=-10",
         .expected = {
             "/pool: device stats would run (read at every check)",
             "/pool: scrub skipped (last scrub 2027-01-05T08:00:00+00:00, next after 2027-02-04T08:00:00+00:00)"}});
    // This is the state of the row before, now with an interval of 7 days. 10 days exceed it, so
    // the scrub becomes due by the config alone.
    row("check: scrub-days from the config",
        {.mountinfo = lines({hddBtrfs}),
         .config = "scrub-days = 7",
         .state = "scrub=-10",
         .expected = {"/pool: device stats would run (read at every check)",
                      "/pool: scrub would run (last scrub 2027-01-05T08:00:00+00:00, every 7 days" + kBudget + ")"}});
    // One day after the last scrub the interval would hold it back. The interrupted flag is
    // therefore asked first, or a scrub cut by its budget would wait a month before it went on.
    row("check: an interrupted scrub resumes",
        {.mountinfo = lines({hddBtrfs}),
         .state = "scrub=-1,interrupted",
         .expected = {"/pool: device stats would run (read at every check)",
                      "/pool: scrub would run (resumes the scrub stopped at its budget" + kBudget + ")"}});
    // The scrub would be due, as none is recorded, but battery power holds back heavy steps.
    // Reading the device stats is light and goes on.
    row("check: scrub on battery",
        {.mountinfo = lines({hddBtrfs}),
         .environment = "battery",
         .expected = {"/pool: device stats would run (read at every check)",
                      "/pool: scrub skipped (on battery power: heavy steps run on mains only)"}});
    // Two settings are tested at once: with mains-only off the battery is no obstacle, and the 3
    // minutes take the place of the 10 that kBudget spells out.
    row("check: scrub on battery when mains-only is off",
        {.mountinfo = lines({hddBtrfs}),
         .config = "mains-only = no\nbudget-minutes = 3",
         .environment = "battery",
         .expected = {"/pool: device stats would run (read at every check)",
                      "/pool: scrub would run (no scrub recorded yet; at most 3 min this run)"}});
    // The state is kept by UUID. Without one a scrub would look as if it had never been done and
    // would start again in each check, so it is skipped even though it appears due.
    row("check: scrub without a UUID",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "uuid=",
         .expected = {"/pool: device stats would run (read at every check)",
                      "/pool: scrub skipped (its UUID is unknown, so the time of its last scrub cannot be kept)"}});
    // The first two entries are one device, 8:19, under two paths. The others each have a
    // different obstacle or file system type: /dev/busy cannot be opened exclusively, /dev/blank
    // has no type, /mnt/empty is no block device. The optimiser row further down uses the same
    // list.
    const QString devices =
        "/dev/sdb3|1|8:19|1|ext4|u-e;/dev/disk/by-label/X|1|8:19|1|ext4|u-e;"
        "/dev/nvme0n1p2|1|259:2|1|xfs|u-x;/dev/sda3|1|8:3|1|vfat|ABCD-1234;"
        "/dev/nvme0n1p3|1|259:3|1|btrfs|u-b;/dev/busy|1|259:4|0|ext4|u-busy;"
        "/dev/blank|1|8:99|1||;/mnt/empty|0|0:0|0||;/dev/zram0|1|251:0|1|ext4|u-z";
    // Nine include lines give eight results. The by-label path leads to the device number of
    // /dev/sdb3, which was named before it, so it adds no second check. Each type has its own
    // read-only tool, except btrfs, which gets a reason instead. The zram device is refused here
    // just as it is when mounted.
    row("check: unmounted devices only from include lines",
        {.mountinfo = lines({root}),
         .config = "include = /dev/sdb3\ninclude = /dev/disk/by-label/X\ninclude = /dev/nvme0n1p2\n"
                   "include = /dev/sda3\ninclude = /dev/nvme0n1p3\ninclude = /dev/busy\ninclude = /dev/blank\n"
                   "include = /mnt/empty\ninclude = /dev/zram0",
         .unmounted = devices,
         .expected = {
             "/: error record would run (read at every check)",
             "/dev/sdb3: read-only check would run (unmounted: e2fsck -fn, changes nothing)",
             "/dev/nvme0n1p2: read-only check would run (unmounted: xfs_repair -n, changes nothing)",
             "/dev/sda3: read-only check would run (unmounted: fsck.fat -n, changes nothing)",
             "/dev/nvme0n1p3: read-only check skipped (no read-only check of an unmounted btrfs; mount it to scrub it)",
             "/dev/busy: skipped (in use: it cannot be opened exclusively)",
             "/dev/blank: skipped (no filesystem found on it)",
             "/mnt/empty: skipped (not mounted, and not a block device)",
             "/dev/zram0: skipped (compressed RAM disk, zram)"}});
    // The path in the config appears nowhere in the mount table. The device number 8:17 connects
    // it to /data, so the mount counts as included. The device cannot be opened exclusively, since
    // it is mounted, but this leads to no "in use" line.
    row("check: an include naming a mounted device by another path",
        {.mountinfo = lines({hdd}),
         .config = "auto = no\ninclude = /dev/disk/by-uuid/1234",
         .unmounted = "/dev/disk/by-uuid/1234|1|8:17|0|ext4|u",
         .expected = {"/data: error record would run (read at every check)"}});
    // The check would run e2fsck read-only on this device; the optimiser gives one line for it and
    // plans no steps.
    row("optimiser: unmounted devices are not optimised",
        {.mountinfo = lines({}),
         .config = "include = /dev/sdb3",
         .tool = "full",
         .unmounted = devices,
         .expected = {"/dev/sdb3: skipped (not mounted: the optimiser works on mounted filesystems only)"}});

    // ---- the medium of each filesystem ----
    const QString ssdLines = "trim would run (no trim recorded yet)";
    // The medium is that of the disks at the bottom: the encrypted volume and the RAID array get
    // the same two lines as the plain SSD and the NVMe disk.
    row("medium: SATA SSD, NVMe, dm over an SSD, md over SSDs",
        {.mountinfo = lines({root, mi("259:1", "/", "/nvme", "rw", "ext4", "/dev/nvme0n1p1"),
                             mi("254:0", "/", "/crypt", "rw", "ext4", "/dev/mapper/cryptroot"),
                             mi("9:0", "/", "/md", "rw", "ext4", "/dev/md0")}),
         .tool = "/U",
         .expected = {"/: " + ssdLines, "/: defragment skipped (solid-state disk: trimmed, never defragmented)",
                      "/nvme: " + ssdLines, "/nvme: defragment skipped (solid-state disk: trimmed, never defragmented)",
                      "/crypt: " + ssdLines,
                      "/crypt: defragment skipped (solid-state disk: trimmed, never defragmented)", "/md: " + ssdLines,
                      "/md: defragment skipped (solid-state disk: trimmed, never defragmented)"}});
    // One hard disk under a volume is enough to make the whole of it count as a hard disk, even
    // though it also lies on an SSD. It is then defragmented and not trimmed.
    row("medium: a hard disk, and dm over an SSD and a hard disk",
        {.mountinfo = lines({hdd, mi("254:1", "/", "/lvm", "rw", "ext4", "/dev/mapper/vg-mixed")}),
         .tool = "/U",
         .expected = {"/data: trim skipped (a hard disk is not trimmed)",
                      "/data: defragment would run (hard disk: measured first, files in many more pieces than they "
                      "could be are moved" +
                          kBudget + ")",
                      "/lvm: trim skipped (a hard disk is not trimmed)",
                      "/lvm: defragment would run (hard disk: measured first, files in many more pieces than they "
                      "could be are moved" +
                          kBudget + ")"}});
    // The medium and the ability to trim are separate facts. Both devices are virtual and so are
    // not defragmented, but the xen one cannot trim and is skipped for that reason.
    row("medium: virtio and xen are virtual",
        {.mountinfo = lines({mi("252:1", "/", "/vm", "rw", "ext4", "/dev/vda1"),
                             mi("202:1", "/", "/xen", "rw", "ext4", "/dev/xvda1")}),
         .tool = "full",
         .expected = {"/vm: trim would run (a one-time run trims now)",
                      "/vm: defragment skipped (virtual disk: trimmed, never defragmented)",
                      "/xen: trim skipped (the device cannot trim)",
                      "/xen: defragment skipped (virtual disk: trimmed, never defragmented)"}});
    // treat-as changes the medium but not what the device can do. The SSD called "hdd" is no
    // longer trimmed, although it could be. The hard disk called "ssd" passes the medium test and
    // then fails on its missing trim support. One line goes by mount point, the other by device.
    row("medium: treat-as corrects it",
        {.mountinfo = lines({root, hdd}),
         .config = "treat-as = / hdd\ntreat-as = /dev/sdb1 ssd",
         .tool = "/U",
         .expected = {"/: trim skipped (a hard disk is not trimmed)",
                      "/: defragment would run (hard disk: measured first, files in many more pieces than they could "
                      "be are moved" +
                          kBudget + ")",
                      "/data: trim skipped (the device cannot trim)",
                      "/data: defragment skipped (solid-state disk: trimmed, never defragmented)"}});

    // ---- trim ----
    row("trim: mounted with discard",
        {.mountinfo = lines({mi("8:1", "/", "/", "rw,relatime", "btrfs", "/dev/sda1", "rw,ssd,discard=async")}),
         .tool = "/U",
         .expected = {"/: trim skipped (mounted with discard: trimmed as it goes)",
                      "/: defragment skipped (solid-state disk: trimmed, never defragmented)"}});
    // 3 of the 7 days have passed, so the next trim falls after 2027-01-12 plus 7 days,
    // 2027-01-19.
    row("trim: not due",
        {.mountinfo = lines({root}),
         .state = "trim=-3",
         .tool = "/U",
         .expected = {"/: trim skipped (last trim 2027-01-12T08:00:00+00:00, next after 2027-01-19T08:00:00+00:00)",
                      "/: defragment skipped (solid-state disk: trimmed, never defragmented)"}});
    row("trim: due", {.mountinfo = lines({root}),
                      .state = "trim=-8",
                      .tool = "/U",
                      .expected = {"/: trim would run (last trim 2027-01-07T08:00:00+00:00, every 7 days)",
                                   "/: defragment skipped (solid-state disk: trimmed, never defragmented)"}});
    // The state is the same as in the row where no trim was due; with an interval of 2 days the 3
    // that have passed are enough.
    row("trim: trim-days from the config",
        {.mountinfo = lines({root}),
         .config = "trim-days = 2",
         .state = "trim=-3",
         .tool = "/U",
         .expected = {"/: trim would run (last trim 2027-01-12T08:00:00+00:00, every 2 days)",
                      "/: defragment skipped (solid-state disk: trimmed, never defragmented)"}});
    // Nothing is recorded of an own trim, so by that alone one would be due. The timer's run two
    // days ago lies within the interval and stands in for it, which avoids trimming the same disk
    // twice.
    row("trim: systemd's timer trimmed lately",
        {.mountinfo = lines({root}),
         .environment = "fstrim=2",
         .tool = "/U",
         .expected = {"/: trim skipped (systemd's fstrim timer trimmed it 2027-01-13T08:00:00+00:00)",
                      "/: defragment skipped (solid-state disk: trimmed, never defragmented)"}});
    // 9 days exceed the interval of 7, so the timer's run no longer counts. The reason then speaks
    // of the planner's own record and not of the timer.
    row("trim: systemd's timer long ago",
        {.mountinfo = lines({root}),
         .environment = "fstrim=9",
         .tool = "/U",
         .expected = {"/: trim would run (no trim recorded yet)",
                      "/: defragment skipped (solid-state disk: trimmed, never defragmented)"}});
    // Both the own trim and the timer's are a day old, and either would hold the step back under
    // "/U". The /Q run was asked for by hand, so it looks at neither.
    row("trim: a one-time run trims now, whatever the intervals say",
        {.mountinfo = lines({root}),
         .state = "trim=-1",
         .environment = "fstrim=1",
         .tool = "/Q",
         .expected = {"/: trim would run (a one-time run trims now)"}});
    row("trim: on battery, trim is not heavy",
        {.mountinfo = lines({root}),
         .environment = "battery",
         .tool = "/U",
         .expected = {"/: trim would run (no trim recorded yet)",
                      "/: defragment skipped (solid-state disk: trimmed, never defragmented)"}});
    // Taken at its word this date would put the next trim after 2027-01-27, twelve days away. A
    // clock that once ran far ahead could stop trimming for years, so a date in the future makes
    // the step due.
    row("trim: a last trim dated in the future",
        {.mountinfo = lines({root}),
         .state = "trim=5",
         .tool = "/U",
         .expected = {"/: trim would run (the last trim is dated in the future)",
                      "/: defragment skipped (solid-state disk: trimmed, never defragmented)"}});

    // ---- the optimiser on hard disks ----
    const QString e4 =
        "defragment would run (hard disk: measured first, files in many more pieces than they could be are moved";
    // A full run has no budget, so the reason ends without the kBudget tail. The steps come in a
    // fixed order: trim, defragment, consolidate free space.
    row("optimiser: full on ext4 hard disk, no budget",
        {.mountinfo = lines({hdd}),
         .tool = "full",
         .expected = {"/data: trim skipped (a hard disk is not trimmed)", "/data: " + e4 + ")",
                      "/data: consolidate free space skipped (no tool consolidates the free space of ext4 online)"}});
    // In this mode no defragment step is planned at all, not even as skipped. The trim stays in
    // the plan in all three modes.
    row("optimiser: free space only on ext4 and xfs",
        {.mountinfo = lines({hdd, mi("8:18", "/", "/xfs", "rw", "xfs", "/dev/sdb2")}),
         .tool = "/Q",
         .expected = {"/data: trim skipped (a hard disk is not trimmed)",
                      "/data: consolidate free space skipped (no tool consolidates the free space of ext4 online)",
                      "/xfs: trim skipped (a hard disk is not trimmed)",
                      "/xfs: consolidate free space skipped (no tool consolidates the free space of xfs online)"}});
    // The two reasons differ. ext3 has the same family's tool in principle but lacks what it
    // needs, while for vfat there is no tool whatever.
    row("optimiser: ext2/3 and vfat have no defragmenter",
        {.mountinfo = lines(
             {mi("8:17", "/", "/old", "rw", "ext3", "/dev/sdb1"), mi("8:18", "/", "/fat", "rw", "vfat", "/dev/sdb2")}),
         .tool = "/U",
         .expected = {"/old: trim skipped (a hard disk is not trimmed)",
                      "/old: defragment skipped (online defragmentation needs ext4)",
                      "/fat: trim skipped (a hard disk is not trimmed)",
                      "/fat: defragment skipped (no tool defragments vfat)"}});
    row("optimiser: defragmentation on battery",
        {.mountinfo = lines({hdd}),
         .environment = "battery",
         .tool = "/U",
         .expected = {"/data: trim skipped (a hard disk is not trimmed)",
                      "/data: defragment skipped (on battery power: heavy steps run on mains only)"}});
    // 9 free of 100 is below the limit of 10%. For ext4 the last line still says that no tool
    // exists, because that cannot change with more space, while for btrfs the space is the
    // obstacle to balancing too.
    row("optimiser: too little free space",
        {.mountinfo = lines({hdd, hddBtrfs}),
         .facts = "free=9",
         .tool = "full",
         .expected = {"/data: trim skipped (a hard disk is not trimmed)",
                      "/data: defragment skipped (only 9% free; defragmenting needs at least 10% free)",
                      "/data: consolidate free space skipped (no tool consolidates the free space of ext4 online)",
                      "/pool: trim skipped (a hard disk is not trimmed)",
                      "/pool: defragment skipped (only 9% free; defragmenting needs at least 10% free)",
                      "/pool: consolidate free space skipped (only 9% free; balancing needs at least 10% free)"}});
    // An unknown value is not taken for enough space: the step is skipped, with a reason of its
    // own so that it is not mistaken for a full disk.
    row("optimiser: free space unknown", {.mountinfo = lines({hdd}),
                                          .facts = "free=?",
                                          .tool = "/U",
                                          .expected = {"/data: trim skipped (a hard disk is not trimmed)",
                                                       "/data: defragment skipped (free space unknown)"}});
    row("optimiser: btrfs on a hard disk, files only",
        {.mountinfo = lines({hddBtrfs}),
         .tool = "/U",
         .expected = {"/pool: trim skipped (a hard disk is not trimmed)",
                      "/pool: defragment would run (hard disk without snapshots: files in many more pieces than they "
                      "could be are moved" +
                          kBudget + ")"}});
    // Rewriting a file gives it new blocks, while the snapshot keeps the old ones, so data shared
    // until then would take up space twice.
    row("optimiser: btrfs with snapshots",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "snapshots=1",
         .tool = "/U",
         .expected = {"/pool: trim skipped (a hard disk is not trimmed)",
                      "/pool: defragment skipped (it has snapshots: defragmenting would unshare snapshot and reflinked "
                      "data)"}});
    // A fact that could not be read counts against the step. If it were taken for "no snapshots",
    // a failed probe could end in unshared data.
    row("optimiser: btrfs snapshots unknown",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "snapshots=?",
         .tool = "/U",
         .expected = {"/pool: trim skipped (a hard disk is not trimmed)",
                      "/pool: defragment skipped (whether it has snapshots could not be read)"}});
    // The last balance is one day old, and a /Q run starts one all the same. The reason still
    // gives the interval, 2027-01-14 plus 7 days, so that the reader sees the run is ahead of it.
    // It has no budget tail.
    row("optimiser: btrfs balance, free space only, runs now",
        {.mountinfo = lines({hddBtrfs}),
         .state = "balance=-1",
         .tool = "/Q",
         .expected = {"/pool: trim skipped (a hard disk is not trimmed)",
                      "/pool: consolidate free space would run (a one-time run packs half-empty chunks now; last "
                      "balance 2027-01-14T08:00:00+00:00, "
                      "next after 2027-01-21T08:00:00+00:00)"}});
    row("optimiser: btrfs balance already running",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "balance=1",
         .tool = "/Q",
         .expected = {"/pool: trim skipped (a hard disk is not trimmed)",
                      "/pool: consolidate free space skipped (a balance is already running)"}});
    row("optimiser: btrfs balance with quotas",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "quotas=1",
         .tool = "/Q",
         .expected = {
             "/pool: trim skipped (a hard disk is not trimmed)",
             "/pool: consolidate free space skipped (quotas are on: a balance would recount them at length)"}});
    // As with the snapshots, what could not be read holds the step back, and the reason tells the
    // unknown state from quotas that are known to be on.
    row("optimiser: btrfs quotas unknown",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "quotas=?",
         .tool = "/Q",
         .expected = {"/pool: trim skipped (a hard disk is not trimmed)",
                      "/pool: consolidate free space skipped (whether quotas are on could not be read)"}});
    row("optimiser: btrfs balance on battery",
        {.mountinfo = lines({hddBtrfs}),
         .environment = "battery",
         .tool = "/Q",
         .expected = {"/pool: trim skipped (a hard disk is not trimmed)",
                      "/pool: consolidate free space skipped (on battery power: heavy steps run on mains only)"}});
    // Unlike defragmentation, balancing is not ruled out on a solid-state disk, since it frees
    // half-empty chunks whatever the medium.
    row("optimiser: btrfs on an SSD", {.mountinfo = lines({ssdBtrfs}),
                                       .tool = "/Q",
                                       .expected = {"/fast: trim would run (a one-time run trims now)",
                                                    "/fast: consolidate free space would run (a one-time run packs "
                                                    "half-empty chunks now; no balance recorded yet)"}});
    // The plan has a single line. On a hard disk the same filesystem also gets a line about
    // consolidating free space; on an SSD no such step is listed.
    row("optimiser: ext4 on an SSD, free space only",
        {.mountinfo = lines({root}), .tool = "/Q", .expected = {"/: trim would run (a one-time run trims now)"}});
    // The facts hold for the whole row, so both filesystems have reflink here, and the case
    // without it is the next row. The step still runs, because measuring moves nothing and the
    // figure is of use by itself.
    row("optimiser: xfs with and without reflink",
        {.mountinfo = lines({hddXfs, mi("8:18", "/", "/xfs2", "rw", "xfs", "/dev/sdb2")}),
         .facts = "reflink=1",
         .tool = "/U",
         .expected = {"/xfs: trim skipped (a hard disk is not trimmed)",
                      "/xfs: defragment would run (hard disk with reflink: measured only; no file is moved, as "
                      "xfs_fsr would unshare shared data" +
                          kBudget + ")",
                      "/xfs2: trim skipped (a hard disk is not trimmed)",
                      "/xfs2: defragment would run (hard disk with reflink: measured only; no file is moved, as "
                      "xfs_fsr would unshare shared data" +
                          kBudget + ")"}});
    row("optimiser: xfs without reflink",
        {.mountinfo = lines({hddXfs}),
         .tool = "/U",
         .expected = {
             "/xfs: trim skipped (a hard disk is not trimmed)",
             "/xfs: defragment would run (hard disk without reflink: measured first, xfs_fsr for a bounded time only "
             "when files lie in many more pieces than they could" +
                 kBudget + ")"}});
    // Recorded errors replace all the steps of a filesystem, the trim included, with one skip
    // line. The text depends on the type, as each keeps its count until something else happens: an
    // ext4 repair by e2fsck, or a complete btrfs scrub that finds nothing.
    row("optimiser: recorded errors",
        {.mountinfo = lines({hdd, ssdBtrfs}),
         .facts = "errors=3",
         .tool = "full",
         .expected = {
             "/data: skipped (errors recorded on it: 3"
             "; its superblock keeps the count until e2fsck -f repairs it while it is unmounted, or at a boot with "
             "fsck.mode=force; left alone until then, as moving data could spread the damage)",
             "/fast: skipped (errors recorded on it: 3"
             "; its device error counters hold them until a complete scrub finds it clean; left alone until then, as "
             "moving data could spread the damage)"}});
    // The filesystem's own error record is empty here; the problem comes from the state the last
    // check left. Even a trim asked for by hand is held back by it.
    row("optimiser: the last check found a problem",
        {.mountinfo = lines({root}),
         .state = "problem",
         .tool = "/Q",
         .expected = {"/: skipped (the last check found a problem; left alone until a check finds it clean, as moving "
                      "data could spread the damage)"}});
    // The ext4 filesystem is left alone, because an unreadable record may hide errors. xfs gets
    // its usual lines from the same "errors=?", so the missing count does not hold it back.
    row("optimiser: error record unknown",
        {.mountinfo = lines({root, hddXfs}),
         .facts = "errors=?",
         .tool = "/Q",
         .expected = {"/: skipped (its error record could not be read; left alone, as moving data on a damaged "
                      "filesystem could spread the damage)",
                      "/xfs: trim skipped (a hard disk is not trimmed)",
                      "/xfs: consolidate free space skipped (no tool consolidates the free space of xfs online)"}});
    // The btrfs counters never reset: only errors beyond those a clean scrub acknowledged count.
    const QString btrfsDefrag =
        "/pool: defragment would run (hard disk without snapshots: files in many more pieces than they could be "
        "are moved" +
        kBudget + ")";
    // 3 errors counted and 3 acknowledged leave none that are new, so the steps are planned as if
    // the counters stood at 0.
    row("optimiser: btrfs errors all acknowledged by a clean scrub",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "errors=3",
         .state = "acknowledged=3",
         .tool = "/U",
         .expected = {"/pool: trim skipped (a hard disk is not trimmed)", btrfsDefrag}});
    // The counters now show 1, fewer than the 3 acknowledged, which happens when they are reset by
    // hand. The difference must come out as 0 here; a plain unsigned subtraction would wrap round
    // to a huge number of new errors and block the filesystem.
    row("optimiser: btrfs counters reset below the acknowledged count",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "errors=1",
         .state = "acknowledged=3",
         .tool = "/U",
         .expected = {"/pool: trim skipped (a hard disk is not trimmed)", btrfsDefrag}});
    // 5 counted less 3 acknowledged gives the "2 new" of the reason, which names the total of 5 as
    // well.
    row("optimiser: btrfs errors beyond the acknowledged count",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "errors=5",
         .state = "acknowledged=3",
         .tool = "/U",
         .expected = {
             "/pool: skipped (errors recorded on it: 2 new since the last clean scrub, 5 in all"
             "; its device error counters hold them until a complete scrub finds it clean; left alone until then, as "
             "moving data could spread the damage)"}});
    // The counters alone would let it through, as in the row with 3 of 3 acknowledged. The problem
    // flag is a separate hold, and either one is enough.
    row("optimiser: btrfs errors acknowledged, but the last check found a problem",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "errors=3",
         .state = "acknowledged=3,problem",
         .tool = "/U",
         .expected = {"/pool: skipped (the last check found a problem; left alone until a check finds it clean, as "
                      "moving data could spread the damage)"}});
    // A scrub can vouch for btrfs counters alone. For ext4 the acknowledged number is ignored and
    // all 3 errors count.
    row("optimiser: an acknowledged count does not excuse ext4 errors",
        {.mountinfo = lines({hdd}),
         .facts = "errors=3",
         .state = "acknowledged=3",
         .tool = "/U",
         .expected = {
             "/data: skipped (errors recorded on it: 3"
             "; its superblock keeps the count until e2fsck -f repairs it while it is unmounted, or at a boot with "
             "fsck.mode=force; left alone until then, as moving data could spread the damage)"}});
    // The order of the two steps is turned round compared with other checks: the scrub goes first.
    // It is due after one day in spite of the 30-day interval, since only a new look can lift the
    // problem that holds the optimiser back.
    row("check: after a problem the scrub is due at once, before the counters",
        {.mountinfo = lines({hddBtrfs}),
         .state = "scrub=-1,problem",
         .expected = {
             "/pool: scrub would run (the last check found a problem; scrubbed again to find it clean" + kBudget + ")",
             "/pool: device stats would run (read at every check)"}});
    // Both the interruption and the problem call for a scrub. The reason given is the resumption,
    // while the place ahead of the device stats comes from the problem.
    row("check: after a problem an interrupted scrub resumes first",
        {.mountinfo = lines({hddBtrfs}),
         .state = "scrub=-1,interrupted,problem",
         .expected = {"/pool: scrub would run (resumes the scrub stopped at its budget" + kBudget + ")",
                      "/pool: device stats would run (read at every check)"}});
    // The order stays as it is after a problem, with the scrub first, even though it is skipped.
    // The battery reason says which scrub is waiting, so the plan does not read as if the problem
    // had been forgotten.
    row("check: after a problem on battery the counters are still read",
        {.mountinfo = lines({hddBtrfs}),
         .state = "scrub=-1,problem",
         .environment = "battery",
         .expected = {"/pool: scrub skipped (on battery power: the scrub that looks again at the last check's "
                      "finding waits for mains power)",
                      "/pool: device stats would run (read at every check)"}});
    // New device errors are told with what they damaged: the scrub runs in the same check, not a month later.
    row("check: new device errors scrub in the same run, after the counters",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "errors=5",
         .state = "scrub=-1,acknowledged=3",
         .expected = {"/pool: device stats would run (read at every check)",
                      "/pool: scrub would run (2 new device errors since the last complete scrub; scrubbed now to find "
                      "what they damaged" +
                          kBudget + ")"}});
    // 4 counted less 3 acknowledged leaves one new error, enough to call for a scrub. The battery
    // still holds it back, and the reason tells why this scrub is more than a routine one.
    row("check: new device errors on battery, the scrub waits for mains",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "errors=4",
         .state = "scrub=-1,acknowledged=3",
         .environment = "battery",
         .expected = {"/pool: device stats would run (read at every check)",
                      "/pool: scrub skipped (on battery power: the scrub that finds what the new device errors damaged "
                      "waits for mains power)"}});
    // With 3 of 3 acknowledged there is nothing new, so the scrub returns to its interval: one day
    // old, next after 2027-02-13.
    row("check: acknowledged device errors wait for the scrub's interval",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "errors=3",
         .state = "scrub=-1,acknowledged=3",
         .expected = {
             "/pool: device stats would run (read at every check)",
             "/pool: scrub skipped (last scrub 2027-01-14T08:00:00+00:00, next after 2027-02-13T08:00:00+00:00)"}});
    // All 3 counted errors are acknowledged, so the damage record by itself holds the filesystem
    // back. The reason speaks of the 16 blocks and does not mention the counters.
    row("optimiser: damage a scrub could not correct holds it back, with its one count",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "errors=3",
         .state = "acknowledged=3,damageblocks=16,damagefiles=2,damagesince=-3",
         .tool = "/U",
         .expected = {"/pool: skipped (damaged since 2027-01-12: 16 blocks that a scrub could not correct, in 2 files; "
                      "left alone until a scrub finds it clean, as moving data could spread the damage)"}});
    // Both of these would stop the optimiser. A check has to go on, as it is what finds out
    // whether the filesystem is sound again.
    row("check: recorded errors do not stop the check",
        {.mountinfo = lines({root}),
         .facts = "errors=3",
         .state = "problem",
         .expected = {"/: error record would run (read at every check)"}});

    // ---- the measurement interval of a files-only run ----
    const QString ext4Measures = "hard disk: measured first, files in many more pieces than they could be are moved";
    // These fragments leave out the verb, the budget and the brackets, since the rows below put
    // the reason for measuring now in front of them: "... defragment would run (" + reason + "; "
    // + fragment + tail + ")".
    const QString btrfsMeasures = "hard disk without snapshots: files in many more pieces than they could be are moved";
    const QString hddNoTrim = "/data: trim skipped (a hard disk is not trimmed)";
    const QString poolNoTrim = "/pool: trim skipped (a hard disk is not trimmed)";
    // 8 days have passed of an interval of 7. The low score of 2 plays no part once the time has
    // come.
    row("measurement: due once its interval has passed",
        {.mountinfo = lines({hdd}),
         .state = "measured=-8,score=2,files=900",
         .tool = "/U",
         .expected = {hddNoTrim,
                      "/data: defragment would run (last measurement 2027-01-07T08:00:00+00:00, every 7 days; " +
                          ext4Measures + kBudget + ")"}});
    // 2 of 7 days have passed, so the step is skipped and the reason repeats the kept figures in
    // place of new ones. The next measurement falls after 2027-01-13 plus 7 days.
    row("measurement: not due, and no file tree is read",
        {.mountinfo = lines({hdd}),
         .state = "measured=-2,score=3,files=1234",
         .tool = "/U",
         .expected = {
             hddNoTrim,
             "/data: defragment skipped (last measurement 2027-01-13T08:00:00+00:00: fragmentation 3% over 1234 "
             "files, no defragmentation needed; next measurement after 2027-01-20T08:00:00+00:00)"}});
    // Neither score nor file count is in the state, so the reason says "unknown" and leaves out
    // the "over ... files" part. The date alone is enough to hold the step back.
    row("measurement: not due on btrfs, its score not yet known",
        {.mountinfo = lines({hddBtrfs}),
         .state = "measured=-6",
         .tool = "/U",
         .expected = {
             poolNoTrim,
             "/pool: defragment skipped (last measurement 2027-01-09T08:00:00+00:00: fragmentation unknown, no "
             "defragmentation needed; next measurement after 2027-01-16T08:00:00+00:00)"}});
    // What brings it back early is the needsdefrag flag, and the score of 70 only supplies the
    // figure in the text. The flag is kept with the state, so the planner need not know the limit
    // at which it was set.
    row("measurement: due at once because the last score was high",
        {.mountinfo = lines({hdd}),
         .state = "measured=-1,score=70,needsdefrag",
         .tool = "/U",
         .expected = {hddNoTrim,
                      "/data: defragment would run (the last measurement found fragmentation 70%, which asks for "
                      "defragmentation; " +
                          ext4Measures + kBudget + ")"}});
    // A walk cut short leaves a date and a score of 0 that say little, so the interrupted flag
    // comes before both. Otherwise the rest of the files would wait for a week.
    row("measurement: a walk stopped at its budget resumes at the next run",
        {.mountinfo = lines({hddBtrfs}),
         .state = "measured=-1,score=0,measureinterrupted",
         .tool = "/U",
         .expected = {poolNoTrim, "/pool: defragment would run (resumes the measurement stopped at its budget; " +
                                      btrfsMeasures + kBudget + ")"}});
    // There is no date of a last measurement here, and the reason is still the resumption and not
    // a first measurement.
    row("measurement: a first measurement cut by its budget resumes, never yet measured whole",
        {.mountinfo = lines({hdd}),
         .state = "measureinterrupted",
         .tool = "/U",
         .expected = {hddNoTrim, "/data: defragment would run (resumes the measurement stopped at its budget; " +
                                     ext4Measures + kBudget + ")"}});
    // The path in the state marks where the work stopped. That it is there at all makes the step
    // due, one day after the measurement.
    row("measurement: a defragmentation stopped at its budget resumes at the next run",
        {.mountinfo = lines({hdd}),
         .state = "measured=-1,score=0,resume=/data/big",
         .tool = "/U",
         .expected = {hddNoTrim, "/data: defragment would run (resumes the defragmentation stopped at its budget; " +
                                     ext4Measures + kBudget + ")"}});
    // With 0 the interval is switched off and has its own wording. The measurement is dated this
    // very moment, and it is still done again.
    row("measurement: measure-days = 0 measures at every run",
        {.mountinfo = lines({hdd}),
         .config = "measure-days = 0",
         .state = "measured=0,score=0",
         .tool = "/U",
         .expected = {hddNoTrim, "/data: defragment would run (measured at every run (measure-days = 0); " +
                                     ext4Measures + kBudget + ")"}});
    // 8 days would be enough for the interval of 7 but not for 30, so the next measurement falls
    // after 2027-01-07 plus 30 days, 2027-02-06.
    row("measurement: measure-days sets the interval",
        {.mountinfo = lines({hdd}),
         .config = "measure-days = 30",
         .state = "measured=-8,score=0",
         .tool = "/U",
         .expected = {hddNoTrim,
                      "/data: defragment skipped (last measurement 2027-01-07T08:00:00+00:00: fragmentation 0%, no "
                      "defragmentation needed; next measurement after 2027-02-06T08:00:00+00:00)"}});
    row("measurement: dated in the future, measured again",
        {.mountinfo = lines({hdd}),
         .state = "measured=3,score=0",
         .tool = "/U",
         .expected = {hddNoTrim, "/data: defragment would run (the last measurement is dated in the future; " +
                                     ext4Measures + kBudget + ")"}});
    // The reason starts directly with how the step works, with neither a cause for measuring now
    // nor a budget: a one-time run does not consult the interval.
    row("measurement: a one-time full run measures whatever the interval",
        {.mountinfo = lines({hdd}),
         .state = "measured=-1,score=0",
         .tool = "full",
         .expected = {hddNoTrim, "/data: defragment would run (" + ext4Measures + ")",
                      "/data: consolidate free space skipped (no tool consolidates the free space of ext4 online)"}});
    const QString xfsMeasures =
        "hard disk without reflink: measured first, xfs_fsr for a bounded time only when files lie in many more "
        "pieces than they could";
    const QString xfsNoTrim = "/xfs: trim skipped (a hard disk is not trimmed)";
    // For xfs this one gate holds back both the measurement and xfs_fsr, since they belong to the
    // same step.
    row("measurement: xfs is not measured again, nor xfs_fsr run, until due",
        {.mountinfo = lines({hddXfs}),
         .state = "measured=-3,score=12,files=5000",
         .tool = "/U",
         .expected = {
             xfsNoTrim,
             "/xfs: defragment skipped (last measurement 2027-01-12T08:00:00+00:00: fragmentation 12% over 5000 "
             "files, no defragmentation needed; next measurement after 2027-01-19T08:00:00+00:00)"}});
    // Exactly 7 days have passed, which already counts as due. This is the boundary itself: the
    // comparison has to include the moment at which the interval ends.
    row("measurement: xfs due once its interval has passed",
        {.mountinfo = lines({hddXfs}),
         .state = "measured=-7,score=12",
         .tool = "/U",
         .expected = {xfsNoTrim,
                      "/xfs: defragment would run (last measurement 2027-01-08T08:00:00+00:00, every 7 days; " +
                          xfsMeasures + kBudget + ")"}});
    row("measurement: xfs at once when its last score asked for defragmentation",
        {.mountinfo = lines({hddXfs}),
         .state = "measured=-1,score=64,needsdefrag",
         .tool = "/U",
         .expected = {xfsNoTrim,
                      "/xfs: defragment would run (the last measurement found fragmentation 64%, which asks for "
                      "defragmentation; " +
                          xfsMeasures + kBudget + ")"}});
    row("measurement: xfs goes on with a measurement cut by its budget",
        {.mountinfo = lines({hddXfs}),
         .state = "measured=-1,score=0,measureinterrupted",
         .tool = "/U",
         .expected = {xfsNoTrim, "/xfs: defragment would run (resumes the measurement stopped at its budget; " +
                                     xfsMeasures + kBudget + ")"}});
    const QString xfsReflinkMeasures =
        "hard disk with reflink: measured only; no file is moved, as xfs_fsr would unshare shared data";
    // The interval applies to a step that just measures, too. 8 days have passed, so it runs, and
    // the text still promises that no file is moved.
    row("measurement: xfs with reflink is measured at its interval, nothing moved",
        {.mountinfo = lines({hddXfs}),
         .facts = "reflink=1",
         .state = "measured=-8,score=0",
         .tool = "/U",
         .expected = {xfsNoTrim,
                      "/xfs: defragment would run (last measurement 2027-01-07T08:00:00+00:00, every 7 "
                      "days; " +
                          xfsReflinkMeasures + kBudget + ")"}});
    // Files in pieces that are left as they are never bring it back before its interval.
    row("measurement: xfs with reflink waits for its interval whatever its figure",
        {.mountinfo = lines({hddXfs}),
         .facts = "reflink=1",
         .state = "measured=-3,score=40,files=5000",
         .tool = "/U",
         .expected = {xfsNoTrim,
                      "/xfs: defragment skipped (last measurement 2027-01-12T08:00:00+00:00: fragmentation 40% over "
                      "5000 files, no file is moved with reflink; next measurement after 2027-01-19T08:00:00+00:00)"}});
    // This is a second partition of the hard disk under /data, so that two filesystems share one
    // disk in the health rows.
    const QString hdd2 = mi("8:18", "/", "/data2", "rw,relatime", "ext4", "/dev/sdb2");
    const QString ssdRoot = mi("259:2", "/", "/", "rw,relatime", "ext4", "/dev/nvme0n1p2");
    // The text brings its own closing bracket, so a row ends its expected line with it and adds
    // nothing, not even a budget. The summary within it is the one keptDisks() writes.
    const QString failing =
        "the disk /dev/sdb under it reports a health problem (3120 reallocated sectors, 24 "
        "pending; back up now); left alone, as moving data on a failing disk wears it further)";
    // Two filesystems lie on /dev/sdb, and its health line appears once, before /data. The NVMe
    // disk gets its line where its first filesystem comes up. "none" keeps these lines in the
    // comparison without supplying a record, so a first self-test is asked of both.
    row("health: each disk once, before the first filesystem on it",
        {.mountinfo = lines({hdd, hdd2, ssdRoot}),
         .disks = "none",
         .expected = {"/dev/sdb: health would run (read at every check; its short self-test is asked: none asked yet)",
                      "/data: error record would run (read at every check)",
                      "/data2: error record would run (read at every check)",
                      "/dev/nvme0n1: health would run (read at every check; its short self-test is asked: none asked "
                      "yet)",
                      "/: error record would run (read at every check)"}});
    // The last self-test was asked 10 days ago, and by default the next follows after 30:
    // 2027-01-05 plus 30 days is 2027-02-04. Reading the health is not bound to that interval.
    row("health: the self-test is not due within selftest-days",
        {.mountinfo = lines({hdd}),
         .disks = "/dev/sdb:ok:-10",
         .expected = {"/dev/sdb: health would run (read at every check; its next short self-test after "
                      "2027-02-04T08:00:00+00:00)",
                      "/data: error record would run (read at every check)"}});
    // 8 days exceed the 7 of the config. Its second line changes only the kind of self-test that
    // is named.
    row("health: the long self-test once selftest-days have passed, when the config asks for it",
        {.mountinfo = lines({hdd}),
         .config = "selftest-days = 7\nselftest = long",
         .disks = "/dev/sdb:ok:-8",
         .expected = {"/dev/sdb: health would run (read at every check; its long self-test is asked: last asked "
                      "2027-01-07T08:00:00+00:00, every 7 days)",
                      "/data: error record would run (read at every check)"}});
    row("health: no self-test on battery", {.mountinfo = lines({hdd}),
                                            .environment = "battery",
                                            .disks = "none",
                                            .expected = {"/dev/sdb: health would run (read at every check; no "
                                                         "self-test on battery power)",
                                                         "/data: error record would run (read at every check)"}});
    // A disk that reports nothing about itself could not report the result of a self-test either,
    // so none is asked, although none has been so far.
    row("health: no self-test of a disk that gives no health record",
        {.mountinfo = lines({hdd}),
         .disks = "/dev/sdb:not-reported:-",
         .expected = {"/dev/sdb: health would run (read at every check; it gives no health record, so no self-test)",
                      "/data: error record would run (read at every check)"}});
    // Both the self-test and the scrub are 31 days old and so overdue, and the failing disk stops
    // both, as they would make it work hard. Light reading goes on: its health and the device
    // stats.
    row("health: a failing disk holds back the check's scrub",
        {.mountinfo = lines({hddBtrfs}),
         .state = "scrub=-31",
         .disks = "/dev/sdb:problem:-31",
         .expected = {"/dev/sdb: health would run (read at every check; no self-test asked of a failing disk)",
                      "/pool: device stats would run (read at every check)", "/pool: scrub skipped (" + failing}});
    // Two holds apply at once, the battery and the failing disk. The plan names the disk, since
    // plugging in the mains would not lift that one.
    row("health: on battery a failing disk's hold is the reason its heavy step gives",
        {.mountinfo = lines({hddBtrfs}),
         .state = "scrub=-31",
         .environment = "battery",
         .disks = "/dev/sdb:problem:-1",
         .expected = {"/dev/sdb: health would run (read at every check; no self-test asked of a failing disk)",
                      "/pool: device stats would run (read at every check)", "/pool: scrub skipped (" + failing}});
    // Both disks are failing, but the trim on the NVMe disk stays, as it moves no data. Its
    // defragmentation keeps the reason of the medium, which no repair would change. The row gives
    // disk records, so health lines would be compared if there were any: the optimiser plans none.
    row("health: a failing disk holds back defragmentation, and trim still runs",
        {.mountinfo = lines({hdd, ssdRoot}),
         .tool = "/ALL",
         .disks = "/dev/sdb:problem:-1;/dev/nvme0n1:problem:-1",
         .expected = {"/data: trim skipped (a hard disk is not trimmed)", "/data: defragment skipped (" + failing,
                      "/data: consolidate free space skipped (no tool consolidates the free space of ext4 online)",
                      "/: trim would run (a one-time run trims now)",
                      "/: defragment skipped (solid-state disk: trimmed, never defragmented)"}});
    // The needsdefrag flag would make the step due at once. The snapshots rule it out for good, so
    // that is the reason to show and not a date for the next measurement.
    row("measurement: the gates come first",
        {.mountinfo = lines({hddBtrfs}),
         .facts = "snapshots=1",
         .state = "measured=-1,score=0,needsdefrag",
         .tool = "/U",
         .expected = {poolNoTrim,
                      "/pool: defragment skipped (it has snapshots: defragmenting would unshare snapshot "
                      "and reflinked data)"}});
}

void TestDisksPlanner::plans() {
    // The names have to be those of the columns in plans_data(), and the types as well, as QFETCH
    // looks both up while the test runs.
    QFETCH(QString, mountinfo);
    QFETCH(QString, config);
    QFETCH(QString, facts);
    QFETCH(QString, state);
    QFETCH(QString, environment);
    QFETCH(QString, tool);
    QFETCH(QString, unmounted);
    QFETCH(QString, disks);
    QFETCH(QStringList, expected);
    const Outcome outcome = run(mountinfo, config, facts, state, environment, tool, unmounted, disks);
    QCOMPARE(outcome.lines, expected);
}

void TestDisksPlanner::hostileMountPointsAreDecodedAndEscaped() {
    // The doubled backslashes put the kernel's own octal escapes into the table: \040 for a blank,
    // \011 for a tab, \012 for a newline and \134 for a backslash. The other names are awkward in
    // a different way, as they could pass for an option or a piece of shell syntax.
    const QString table = lines({mi("8:17", "/", "/mnt/--help", "rw", "ext4", "/dev/sdb1"),
                                 mi("8:18", "/", "/mnt/with\\040blanks\\040", "rw", "ext4", "/dev/sdb2"),
                                 mi("8:19", "/", "/mnt/new\\012line", "rw", "ext4", "/dev/sdb3"),
                                 mi("8:1", "/", "/mnt/back`quote`$(x)", "rw", "ext4", "/dev/sda1"),
                                 mi("8:2", "/", "/mnt/back\\134slash\\011tab", "rw", "ext4", "/dev/sda2")});
    // The mounts with a newline and a tab are included by device, which avoids writing such
    // characters in the config, where a newline would end the line.
    const Outcome outcome =
        run(table,
            "auto = no\ninclude = /mnt/--help\ninclude = /mnt/with blanks \ninclude = /mnt/back`quote`$(x)\n"
            "include = /dev/sdb3\ninclude = /dev/sda2",
            "", "", "", "scandskw", "");
    const std::vector<PlannedStep> steps = withoutHealth(outcome.steps);
    // Five mounts and one more for the include line that matches none of them, which comes last.
    // The indexes below depend on the health steps being gone.
    QCOMPARE(steps.size(), std::size_t(6));
    // The steps carry the real, decoded path, because that is what a tool must be given. Escaping
    // happens when the plan is printed, so the printed lines below differ from these targets.
    QCOMPARE(steps[0].target, std::string("/mnt/--help"));
    QCOMPARE(steps[2].target, std::string("/mnt/new\nline"));
    QCOMPARE(steps[4].target, std::string("/mnt/back\\slash\ttab"));
    // Newline, tab and backslash are printed in octal again, so each step stays on one line and
    // the text can be turned back into the path. Blanks, quotes and dollar signs are printed as
    // they are.
    const QStringList expected{
        "/mnt/--help: error record would run (read at every check)",
        "/mnt/with blanks : skipped (not included in the config, and the automatic choice is off)",
        "/mnt/new\\012line: error record would run (read at every check)",
        "/mnt/back`quote`$(x): error record would run (read at every check)",
        "/mnt/back\\134slash\\011tab: error record would run (read at every check)",
        "/mnt/with blanks: skipped (not mounted, and not a block device)",
    };
    // A value keeps its inner blanks but not its last one: "/mnt/with blanks " cannot be
    // named, and so is not included; what the line names is no mount.
    QCOMPARE(outcome.lines, expected);
    // Here the blanks before "#" are dropped together with the comment, while the one inside the
    // name stays, so the include line matches the decoded mount point.
    const Outcome withBlanks = run(lines({mi("8:18", "/", "/mnt/with\\040blanks", "rw", "ext4", "/dev/sdb2")}),
                                   "auto = no\ninclude = /mnt/with blanks   # kept", "", "", "", "scandskw", "");
    QCOMPARE(withBlanks.lines, QStringList{"/mnt/with blanks: error record would run (read at every check)"});
}

void TestDisksPlanner::nothingLeftOutIsProbed() {
    // Each of the other four mounts is ruled out in its own way: network, pseudo filesystem,
    // config and hot-plugged disk. None of them may cost a probe, since a probe of a dead server,
    // for example, could hang.
    const QString table = lines(
        {mi("8:1", "/", "/", "rw", "ext4", "/dev/sda1"), mi("8:17", "/", "/data", "rw", "ext4", "/dev/sdb1"),
         mi("0:50", "/", "/net", "rw", "nfs4", "server:/x"), mi("0:22", "/", "/proc", "rw", "proc", "proc"),
         mi("8:18", "/", "/excluded", "rw", "xfs", "/dev/sdb2"), mi("8:33", "/", "/stick", "rw", "vfat", "/dev/sdc1")});
    Outcome outcome = run(table, "exclude = /excluded", "", "", "", "scandskw", "");
    QCOMPARE(outcome.probed, (QStringList{"/", "/data"}));
    // Automatic choice off: only what the config names is ever read.
    outcome = run(table, "auto = no\ninclude = /data\ninclude = /excluded\nexclude = /excluded", "", "", "", "/U", "");
    QCOMPARE(outcome.probed, QStringList{"/data"});
    // Besides not being probed, the mounts that were left out must not have a step that runs.
    // Their skip lines are allowed.
    for (const PlannedStep& step : outcome.steps) {
        if (step.target != "/data") QVERIFY2(step.planned != Planned::Runs, step.target.c_str());
    }
}

void TestDisksPlanner::budgetsOnlyForHeavyStepsOfCheckAndFilesOnly_data() {
    QTest::addColumn<QString>("mountinfo");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("step");
    // The budget is in seconds, while the config gives minutes.
    QTest::addColumn<int>("budget");  // -1: none
    const QString hddBtrfs = lines({mi("0:41", "/", "/pool", "rw", "btrfs", "/dev/sdb1")});
    const QString ssd = lines({mi("8:1", "/", "/", "rw", "ext4", "/dev/sda1")});
    // 25 minutes are 1500 seconds. The two rows with a budget are the heavy steps of the runs that
    // come back regularly. The same defragmentation has none in a full run, and light steps have
    // none in either kind.
    QTest::newRow("scrub in a check") << hddBtrfs << "scandskw"
                                      << "scrub" << 25 * 60;
    QTest::newRow("device stats in a check") << hddBtrfs << "scandskw"
                                             << "device stats" << -1;
    QTest::newRow("defragment in files only") << hddBtrfs << "/U"
                                              << "defragment" << 25 * 60;
    QTest::newRow("defragment in full") << hddBtrfs << "full"
                                        << "defragment" << -1;
    QTest::newRow("balance in free space only") << hddBtrfs << "/Q"
                                                << "consolidate free space" << -1;
    QTest::newRow("trim in files only") << ssd << "/U"
                                        << "trim" << -1;
}

void TestDisksPlanner::budgetsOnlyForHeavyStepsOfCheckAndFilesOnly() {
    QFETCH(QString, mountinfo);
    QFETCH(QString, tool);
    QFETCH(QString, step);
    QFETCH(int, budget);
    // 25 is not the default of 10, so a budget of 1500 seconds shows that the value came from the
    // config.
    const Outcome outcome = run(mountinfo, "budget-minutes = 25", "", "", "", tool, "");
    // Takes the first step with that name, which is enough because each row has just one
    // filesystem. The next check guards the accesses after it against a step that was not planned.
    const auto found = std::find_if(outcome.steps.begin(), outcome.steps.end(),
                                    [&step](const PlannedStep& planned) { return planned.name == step.toStdString(); });
    QVERIFY(found != outcome.steps.end());
    QVERIFY(found->planned == Planned::Runs);
    // The -1 stands for a step without a budget, so a budget that turns up where none belongs
    // fails just as a missing one does.
    QCOMPARE(found->budgetSeconds.value_or(-1), budget);
    // The step carries a copy of its filesystem's UUID. The check that it is not empty is needed
    // as well, or two empty strings would pass as equal.
    QCOMPARE(found->uuid, found->filesystem->facts.uuid);
    QVERIFY(!found->uuid.empty());
}

void TestDisksPlanner::planCountsWouldRunAndSkipped() {
    // The scrub of one day ago is not due, so the plan has one step that runs, the device stats,
    // and two that are skipped, the scrub and /proc.
    const Outcome outcome = run(
        lines({mi("0:41", "/", "/pool", "rw", "btrfs", "/dev/sdb1"), mi("0:22", "/", "/proc", "rw", "proc", "proc")}),
        "", "", "scrub=-1", "", "scandskw", "");
    const std::vector<PlannedStep> steps = withoutHealth(outcome.steps);
    const QStringList all = toQt(planLines(steps, true));
    // Three steps and the closing line. With the health steps left in there would be more, and the
    // count would depend on the disks.
    QCOMPARE(all.size(), 4);
    QCOMPARE(all.last(), QString("Plan: 1 step would run, 2 skipped"));
    // An empty plan still gives its closing line, with the plural for 0 steps.
    QCOMPARE(toQt(planLines({})), QStringList{"Plan: 0 steps would run, 0 skipped"});
    // Without details the pseudo filesystem gets no line, and the closing line counts it.
    const QStringList shown = toQt(planLines(steps));
    // /proc has moved out of the number of skipped steps into a count of its own, so the two
    // figures, 1 and 1, still add up to the 2 of the detailed plan.
    QCOMPARE(shown.size(), 3);
    QVERIFY(!shown.join('\n').contains("/proc"));
    QCOMPARE(shown.last(), QString("Plan: 1 step would run, 1 skipped; 1 pseudo filesystem is not shown"));
}

void TestDisksPlanner::quietPlanCountsWhatItLeavesOut_data() {
    QTest::addColumn<QString>("mountinfo");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QStringList>("shown");  // the plan without details, its closing line last
    const QString root = mi("8:1", "/", "/", "rw", "ext4", "/dev/sda1");
    const QString hdd = mi("8:17", "/", "/data", "rw", "ext4", "/dev/sdb1");
    // lines() ends its text with a newline, so further mounts can be appended directly.
    const QString pseudo =
        lines({mi("0:22", "/", "/proc", "rw", "proc", "proc"), mi("0:23", "/", "/sys", "rw", "sysfs", "sysfs"),
               mi("0:24", "/", "/run", "rw", "tmpfs", "tmpfs")});
    const QString network = mi("0:50", "/", "/net", "rw", "nfs4", "server:/x");
    QTest::newRow("pseudo filesystems") << pseudo + lines({root}) << ""
                                        << QStringList{"/: error record would run (read at every check)",
                                                       "Plan: 1 step would run, 0 skipped; 3 pseudo filesystems are "
                                                       "not shown"};
    // These two were skipped for reasons the reader may want to act on, so they keep their lines
    // and stay in the skipped count.
    QTest::newRow("network and excluded keep their lines")
        << lines({root, hdd, network}) << "exclude = /data"
        << QStringList{"/: error record would run (read at every check)", "/data: skipped (excluded by the config)",
                       "/net: skipped (network filesystem)", "Plan: 1 step would run, 2 skipped"};
    // The five are the three pseudo filesystems, root and the network mount. With the automatic
    // choice off they are all counted as not included, whatever their type, so there is no
    // separate figure for the pseudo filesystems.
    QTest::newRow("automatic choice off")
        << pseudo + lines({root, hdd, network}) << "auto = no\ninclude = /data"
        << QStringList{"/data: error record would run (read at every check)",
                       "Plan: 1 step would run, 0 skipped; 5 mounts not included are not shown"};
    // Leaving out just one mount tests the singular wording.
    QTest::newRow("automatic choice off, one left out")
        << lines({root, hdd}) << "auto = no\ninclude = /data"
        << QStringList{"/data: error record would run (read at every check)",
                       "Plan: 1 step would run, 0 skipped; 1 mount not included is not shown"};
    QTest::newRow("both kinds") << pseudo + lines({root, hdd}) << "auto = yes\nexclude = /data"
                                << QStringList{"/: error record would run (read at every check)",
                                               "/data: skipped (excluded by the config)",
                                               "Plan: 1 step would run, 1 skipped; 3 pseudo filesystems are not shown"};
}

void TestDisksPlanner::quietPlanCountsWhatItLeavesOut() {
    QFETCH(QString, mountinfo);
    QFETCH(QString, config);
    QFETCH(QStringList, shown);
    const Outcome outcome = run(mountinfo, config, "", "", "", "scandskw", "");
    // The health steps are removed before printing, so the closing count covers the filesystems
    // alone and the rows need not know which disks lie under them.
    const std::vector<PlannedStep> steps = withoutHealth(outcome.steps);
    QCOMPARE(toQt(planLines(steps)), shown);
    // With details every filesystem has its line, and nothing is counted away.
    const QStringList all = toQt(planLines(steps, true));
    // One line for each step plus the closing one: with details nothing may be merged or dropped.
    QCOMPARE(all.size(), int(steps.size()) + 1);
    QVERIFY2(!all.last().contains("not shown"), qPrintable(all.last()));
}

void TestDisksPlanner::nextMeasurementIsGiven_data() {
    QTest::addColumn<QString>("mountinfo");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<int>("dueInDays");  // -1: no measurement belongs to the step
    const QString hdd = lines({mi("8:17", "/", "/data", "rw", "ext4", "/dev/sdb1")});
    const QString hddBtrfs = lines({mi("0:41", "/", "/pool", "rw", "btrfs", "/dev/sdb1")});
    const QString ssd = lines({mi("8:1", "/", "/", "rw", "ext4", "/dev/sda1")});
    // "Due now" is expressed as the present moment, 0 days from now, and not as an empty value,
    // which would mean that the step has nothing to measure.
    QTest::newRow("never measured: due now") << hdd << ""
                                             << "/U" << true << 0;
    // 7 days less the 2 that have passed leave 5. The other skipped rows follow the same sum: 7 -
    // 6 = 1 and 7 - 3 = 4.
    QTest::newRow("measured 2 days ago: due in 5") << hdd << "measured=-2,score=0"
                                                   << "/U" << false << 5;
    QTest::newRow("btrfs measured 6 days ago: due in 1") << hddBtrfs << "measured=-6"
                                                         << "/U" << false << 1;
    QTest::newRow("xfs measured 3 days ago: due in 4")
        << lines({mi("8:17", "/", "/xfs", "rw", "xfs", "/dev/sdb1")}) << "measured=-3,score=5"
        << "/U" << false << 4;
    // By the interval this would be due in 5 days; the flag moves it to now.
    QTest::newRow("last score high: due now") << hdd << "measured=-2,score=80,needsdefrag"
                                              << "/U" << true << 0;
    QTest::newRow("a full run measures now") << hdd << "measured=-2,score=0"
                                             << "full" << true << 0;
    // The state holds a measurement, perhaps from a time when the medium was judged differently.
    // It must not bring forth a date for a disk that is not measured at all.
    QTest::newRow("an SSD is never measured") << ssd << "measured=-2,score=0"
                                              << "/U" << false << -1;
}

void TestDisksPlanner::nextMeasurementIsGiven() {
    QFETCH(QString, mountinfo);
    QFETCH(QString, state);
    QFETCH(QString, tool);
    QFETCH(bool, runs);
    QFETCH(int, dueInDays);
    const Outcome outcome = run(mountinfo, "", "", state, "", tool, "");
    const auto found = std::find_if(outcome.steps.begin(), outcome.steps.end(),
                                    [](const PlannedStep& step) { return step.name == "defragment"; });
    // The defragment step must be in the plan even when it is skipped, since the date of the next
    // measurement is attached to it.
    QVERIFY(found != outcome.steps.end());
    QCOMPARE(found->planned == Planned::Runs, runs);
    // For an SSD there must be no date at all. The test ends here, as the lines below would read a
    // value that is absent.
    if (dueInDays < 0) {
        QVERIFY(!found->nextMeasurement);
        return;
    }
    QVERIFY(found->nextMeasurement);
    // The comparison is exact to the second, so a step that is due must give the plan's own time
    // and not some earlier moment at which its interval ran out.
    QCOMPARE(*found->nextMeasurement, kNow + dueInDays * kDay);
}

void TestDisksPlanner::realMountTableParses() {
    // This is the one place where the table of the running machine is read, to show that the
    // parser copes with a real one. The contents differ from machine to machine, so nothing is
    // asked of them but a mount at "/".
    const auto mounts = readMountTable(kMountInfoPath);
    QVERIFY2(mounts, mounts.message().c_str());
    QVERIFY(std::any_of(mounts->begin(), mounts->end(), [](const MountEntry& entry) { return entry.target == "/"; }));
    // The file lies in the test's own directory, where nothing creates it. The result must be
    // false, keep the system's error number and give a message that starts with the path, since
    // that message is all a user gets to see.
    const auto missing = readMountTable((dir_.path() + "/missing").toStdString());
    QVERIFY(!missing);
    QCOMPARE(missing.error(), ENOENT);
    QCOMPARE(QString::fromStdString(missing.message()),
             dir_.path() + "/missing: cannot be read: No such file or directory");
}

// The guiless main sets up a core application, so the test needs no display. The moc file has to
// be included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestDisksPlanner)
#include "test_disks_planner.moc"
