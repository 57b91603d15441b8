// "--only UUID=...": the switch's words, and the plan narrowed to the
// filesystems it names, judged by the same gates as the whole plan.

#include "model/FilesystemUuid.h"
#include "plan/OnlyFilesystems.h"
#include "plan/Planner.h"
#include "plan/Switches.h"

#include <QtTest>

using namespace disks;

namespace {

// Letters in this UUID and in kStick let the rows below change case: an upper-case kRoot or a
// lower-case kStick is a different string that must count as the same UUID.
constexpr const char* kRoot = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* kHome = "11111111-2222-3333-4444-555555555555";
constexpr const char* kData = "66666666-7777-8888-9999-aaaaaaaaaaaa";
constexpr const char* kStick = "ABCD-1234";

// `device` must start with "/dev/": the kernel name is what follows those five characters, so
// "/dev/sda1" gives "sda1". An empty `uuid` stands for a filesystem whose UUID was not read.
Filesystem mounted(const std::string& target, const std::string& device, const std::string& type,
                   const std::string& uuid) {
    Filesystem filesystem;
    MountEntry mount;
    mount.source = device;
    mount.target = target;
    mount.fsType = type;
    mount.fsRoot = "/";
    mount.options = "rw,relatime";
    filesystem.mount = mount;
    filesystem.mountTargets = {target};
    filesystem.device.devicePath = device;
    filesystem.device.kernelName = device.substr(5);
    filesystem.device.isBlockDevice = true;
    filesystem.fsType = type;
    filesystem.facts.uuid = uuid;
    // The same healthy, half-free figures for every filesystem, so that a difference between two
    // of them in the plan comes from the settings made in machine() and machineConfig().
    filesystem.facts.recordedErrors = 0;
    filesystem.facts.freeBytes = 50;
    filesystem.facts.totalBytes = 100;
    return filesystem;
}

// "/", "/home", "/data" (excluded) and a removable stick at "/media/stick".
// The gates leave the last two unprobed: their UUIDs are not read.
std::vector<Filesystem> machine() {
    std::vector<Filesystem> filesystems = {
        mounted("/", "/dev/sda1", "ext4", kRoot), mounted("/home", "/dev/sda2", "ext4", kHome),
        mounted("/data", "/dev/sdb1", "ext4", ""), mounted("/media/stick", "/dev/sdc1", "vfat", "")};
    // Entries are picked by position, so the order of the list above matters: 3 is the stick. No
    // include-removable line in machineConfig() names it, which the "removable" row relies on.
    filesystems[3].device.removableOrHotplug = true;
    // "/" and "/home" share one disk, whose health the check reads once, with "/".
    filesystems[0].device.disks = filesystems[1].device.disks = {"/dev/sda"};
    filesystems[2].device.disks = {"/dev/sdb"};
    return filesystems;
}

// udev's names: every filesystem's, or (`links` false) none.
std::function<std::string(const std::string&)> udevNames(bool links) {
    // `links` is captured by value, as the returned function outlives this call. The comparison is
    // exact in letter case, so a caller must pass a UUID in the spelling of the constants. A UUID
    // nobody has gives the same empty answer as a machine without links.
    return [links](const std::string& uuid) -> std::string {
        if (!links) return {};
        if (uuid == kRoot) return "/dev/sda1";
        if (uuid == kHome) return "/dev/sda2";
        if (uuid == kData) return "/dev/sdb1";
        if (uuid == kStick) return "/dev/sdc1";
        return {};
    };
}

// The exclusion goes by mount point, not by UUID: a request for kData has to be traced to "/data"
// before it can be refused as excluded.
Config machineConfig() {
    Config config;
    config.exclude = {"/data"};
    return config;
}

// Empty parts are dropped, so a blank at the end adds no word: "/A /N --only" really ends with
// --only, and the parser finds nothing after it.
std::vector<std::string> words(const QString& line) {
    std::vector<std::string> result;
    for (const QString& word : line.split(' ', Qt::SkipEmptyParts)) result.push_back(word.toStdString());
    return result;
}

// Several steps can share a target; it is listed once, where it first appears. The order of the
// result is therefore the plan's order, which the expected lists in the rows also state.
QStringList targetsOf(const std::vector<PlannedStep>& steps) {
    QStringList targets;
    for (const PlannedStep& step : steps)
        if (!targets.contains(QString::fromStdString(step.target))) targets << QString::fromStdString(step.target);
    return targets;
}

}  // namespace

// QtTest pairs each test with the _data function of the same name and runs it once for each row.
// The three tests follow a UUID on its way: its form alone, then as a word of the command line,
// then as a choice from a plan.
class TestOnlyFilesystems : public QObject {
    Q_OBJECT
private slots:
    void uuidForm_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wellFormed");
        QTest::newRow("ext4's form") << kRoot << true;
        QTest::newRow("upper case") << "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" << true;
        QTest::newRow("vfat's serial") << kStick << true;
        QTest::newRow("vfat's serial in lower case") << "abcd-1234" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("one short") << "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f" << false;
        QTest::newRow("one long") << "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00" << false;
        // Still 36 characters with four dashes, but the groups are 9 and 3 long instead of 8 and
        // 4: neither the length nor the number of dashes is enough to accept a UUID.
        QTest::newRow("a dash moved") << "0f1e2d3c4-b5a-6978-8796-a5b4c3d2e1f0" << false;
        // The length is right here too, and every character is a hex digit, so only the missing
        // dashes can refuse it.
        QTest::newRow("no dashes, 36 long") << "0f1e2d3c04b5a069780879600a5b4c3d2e1f" << false;
        QTest::newRow("not hex") << "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg" << false;
        // This row, the blank and the newline keep the nine characters of a vfat serial and change
        // only the one in the middle, which must be a dash.
        QTest::newRow("a slash") << "ABCD/1234" << false;
        // The doubled backslash puts a literal \x2d in the text, the way systemd writes a dash
        // inside a unit name. Such an escaped form must not pass as a UUID.
        QTest::newRow("a unit's escape") << "ABCD\\x2d12" << false;
        QTest::newRow("a blank") << "ABCD 1234" << false;
        QTest::newRow("a newline") << "ABCD\n1234" << false;
        // A well-formed serial with more after it: a check that stopped at the first nine
        // characters would accept this.
        QTest::newRow("a dot") << "ABCD-1234.service" << false;
    }
    void uuidForm() {
        QFETCH(QString, text);
        QFETCH(bool, wellFormed);
        QCOMPARE(isFilesystemUuid(text.toStdString()), wellFormed);
    }

    void switchWords_data() {
        QTest::addColumn<int>("tool");  // 0 scandskw, 1 defrag
        QTest::addColumn<QString>("arguments");
        // The UUIDs as the request should hold them, joined by blanks in the order given, after
        // any change of spelling.
        QTest::addColumn<QString>("only");  // "" with "refused": not taken
        QTest::addColumn<bool>("refused");

        QTest::newRow("after the switches") << 0 << QString("/A /N --only UUID=%1").arg(kRoot) << kRoot << false;
        QTest::newRow("before them") << 1 << QString("--only UUID=%1 /ALL /U").arg(kHome) << kHome << false;
        // The lower-case "uuid=" is taken as well, and --only may stand between other switches
        // without disturbing them.
        QTest::newRow("between them, with --plan")
            << 1 << QString("/ALL --only uuid=%1 --plan /U").arg(kStick) << kStick << false;
        QTest::newRow("repeated") << 0 << QString("/A --only UUID=%1 --only UUID=%2").arg(kRoot, kHome)
                                  << QString("%1 %2").arg(kRoot, kHome) << false;
        // Duplicates are found after the letter case is evened out: the second UUID is kRoot in
        // upper case, yet the request holds a single entry.
        QTest::newRow("the same twice, kept once")
            << 0 << QString("/A --only UUID=%1 --only UUID=%2").arg(kRoot, QString(kRoot).toUpper()) << kRoot << false;
        // Each form has its own normal case: the short serial comes out in upper case and the long
        // UUID in lower case, whichever way they were typed.
        QTest::newRow("the spelling blkid gives")
            << 0 << "/A --only UUID=abcd-1234 --only UUID=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"
            << QString("%1 %2").arg(kStick, kRoot) << false;
        QTest::newRow("nothing after it") << 0 << "/A /N --only"
                                          << "" << true;
        QTest::newRow("a mount point") << 0 << "/A --only /home"
                                       << "" << true;
        QTest::newRow("a malformed UUID") << 0 << "/A --only UUID=12345"
                                          << "" << true;
        QTest::newRow("an empty UUID") << 1 << "/ALL --only UUID="
                                       << "" << true;
        // The word after --only must be a UUID=... word; a switch standing there makes the whole
        // line refused.
        QTest::newRow("a switch after it") << 1 << "/ALL --only /U"
                                           << "" << true;
        // The value has to be a word of its own, so a form joined to the switch is refused even
        // though the UUID in it is good.
        QTest::newRow("joined with =") << 0 << QString("/A --only=UUID=%1").arg(kRoot) << "" << true;
        QTest::newRow("a unit name") << 0 << QString("/A --only UUID=%1.service").arg(kRoot) << "" << true;
    }
    void switchWords() {
        QFETCH(int, tool);
        QFETCH(QString, arguments);
        QFETCH(QString, only);
        QFETCH(bool, refused);
        std::string error;
        const auto request = parseSwitches(tool == 0 ? ToolName::ScanDisk : ToolName::Defrag, words(arguments), error);
        if (refused) {
            QVERIFY(!request);
            // A refusal must also say why; the wording itself is not fixed here.
            QVERIFY(!error.empty());
            return;
        }
        QVERIFY2(request, error.c_str());
        QStringList got;
        for (const std::string& uuid : request->only) got << QString::fromStdString(uuid);
        QCOMPARE(got.join(' '), only);
    }

    // The gates judge a filesystem named by --only as they judge it in the
    // whole plan: --only narrows, it never lets the engine at anything more.
    void narrowsThePlan_data() {
        QTest::addColumn<int>("tool");  // 0 the check, 1 the files-only run
        QTest::addColumn<QStringList>("only");
        QTest::addColumn<bool>("links");           // whether udev names the filesystems by UUID
        QTest::addColumn<QStringList>("targets");  // empty: refused
        QTest::addColumn<QString>("error");

        // One text for two cases: a UUID that nothing on the machine has, and one that cannot be
        // tied to a filesystem because udev gives no name for it.
        const QString unknown =
            "--only UUID=%1: no filesystem that the disk tools maintain on this machine has this UUID";
        // The check of the second filesystem on a disk keeps that disk's health.
        QTest::newRow("one of two") << 0 << QStringList{kHome} << true << QStringList{"/dev/sda", "/home"} << "";
        QTest::newRow("the first on its disk") << 0 << QStringList{kRoot} << true << QStringList{"/dev/sda", "/"} << "";
        // Only "/home" is expected: unlike the check, the files-only run has no entry for the disk
        // to keep.
        QTest::newRow("one of two, files only") << 1 << QStringList{kHome} << true << QStringList{"/home"} << "";
        // Asked for as home, root but expected as "/", "/home": the plan's order wins. It also
        // works without udev's links, since both UUIDs were read into the filesystems' facts.
        QTest::newRow("two, in the plan's order")
            << 1 << QStringList{kHome, kRoot} << false << QStringList{"/", "/home"} << "";
        // The UUID of "/data" was not read, so udev's name /dev/sdb1 is what leads to the
        // filesystem and to the reason it is left out. Without links the same request gets the
        // "unknown" text, as a row below shows.
        QTest::newRow("excluded")
            << 0 << QStringList{kData} << true << QStringList{}
            << QString("--only UUID=%1: /data is not maintained (excluded by the config)").arg(kData);
        QTest::newRow("removable")
            << 1 << QStringList{kStick} << true << QStringList{}
            << QString(
                   "--only UUID=%1: /media/stick is not maintained (removable or hot-plugged disk; name it in "
                   "an include-removable line to have it handled)")
                   .arg(kStick);
        QTest::newRow("excluded, udev naming nothing")
            << 0 << QStringList{kData} << false << QStringList{} << unknown.arg(kData);
        QTest::newRow("unknown") << 1 << QStringList{"deadbeef-0000-0000-0000-000000000000"} << true << QStringList{}
                                 << unknown.arg("deadbeef-0000-0000-0000-000000000000");
        // One name that cannot be served refuses the whole request; kRoot is not handled on its
        // own.
        QTest::newRow("a good one and an excluded one: nothing")
            << 0 << QStringList{kRoot, kData} << true << QStringList{}
            << QString("--only UUID=%1: /data is not maintained (excluded by the config)").arg(kData);
    }
    void narrowsThePlan() {
        QFETCH(int, tool);
        QFETCH(QStringList, only);
        QFETCH(bool, links);
        QFETCH(QStringList, targets);
        QFETCH(QString, error);

        const std::vector<Filesystem> filesystems = machine();
        const Config config = machineConfig();
        Request request;
        request.tool = tool == 0 ? Tool::Check : Tool::Optimise;
        request.mode = OptimiseMode::FilesOnly;
        for (const QString& uuid : only) request.only.push_back(uuid.toStdString());
        const std::vector<PlannedStep> whole =
            plan(filesystems, config, {}, PowerSource::Mains, 1'000'000'000, std::nullopt, request);

        std::string why;
        // The filesystems and config are the ones the plan was made from, so that a refusal can
        // give the gates' reason for a filesystem.
        const auto kept = keepOnly(whole, filesystems, config, request.only, udevNames(links), why);
        if (targets.isEmpty()) {
            QVERIFY(!kept);
            QCOMPARE(QString::fromStdString(why), error);
            return;
        }
        QVERIFY2(kept, why.c_str());
        QCOMPARE(targetsOf(*kept), targets);
        // Each kept entry is the whole plan's own, unchanged, and none is lost.
        std::size_t ofThose = 0;
        // Walks both lists in step: `ofThose` is the next entry of the kept plan, and moves on
        // only for a step whose target is expected. For "/dev/sda" and "/home", the steps of "/"
        // are passed over. A lost, changed or reordered entry fails at the first place the lists
        // differ.
        for (const PlannedStep& step : whole) {
            if (!targets.contains(QString::fromStdString(step.target))) continue;
            // Stops the test before the index below runs past the end of a kept plan that is too
            // short.
            QVERIFY(ofThose < kept->size());
            const PlannedStep& same = (*kept)[ofThose++];
            QCOMPARE(same.name, step.name);
            QCOMPARE(same.reason, step.reason);
            QCOMPARE(same.planned, step.planned);
            QCOMPARE(same.filesystem, step.filesystem);
        }
        // Catches the opposite case: entries left over in the kept plan that the walk never
        // reached.
        QCOMPARE(ofThose, kept->size());
    }
};

// No application object is made, as nothing here needs an event loop. The .moc is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_APPLESS_MAIN(TestOnlyFilesystems)
#include "test_only_filesystems.moc"
