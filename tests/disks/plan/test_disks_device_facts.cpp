// What sysfs, the power supplies and the mount table tell, read from fixture
// trees and files the test makes: each medium class, each kind of device, the
// removable and hot-plugged disks, mains and battery, hostile mount points.
#include "machine/DeviceFacts.h"
#include "machine/MountTable.h"
#include "machine/Power.h"
#include "state/DiskHealthState.h"
#include "SysfsFixture.h"
#include "machine/SuperblockIds.h"
#include "machine/SystemdFstrim.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <filesystem>
#include <tuple>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace disks;

namespace {

// Turns the facts into one line: path, medium, discard size, then a word for each flag that is
// set, then the disks. A flag that is wrongly set therefore shows up as an extra word.
QString describe(const DeviceFacts& facts) {
    QStringList parts{QString::fromStdString(facts.devicePath)};
    parts << (facts.medium == Medium::Ssd ? "ssd" : facts.medium == Medium::Hdd ? "hdd" : "virtual");
    parts << QString("discard=%1").arg(facts.discardGranularity);
    if (facts.isLoop) parts << "loop";
    if (facts.isNbd) parts << "nbd";
    if (facts.isZram) parts << "zram";
    if (facts.isRam) parts << "ram";
    if (facts.removableOrHotplug) parts << "hotplug";
    QStringList disks;
    // The disks keep the order they were found in, so the expected strings check that order as
    // well.
    for (const std::string& disk : facts.disks) disks << QString::fromStdString(disk);
    parts << "disks=" + disks.join(',');
    return parts.join(' ');
}

}  // namespace

// The tests share one fixture tree, made once in initTestCase. Those that need other devices,
// supplies or files build a tree or folder of their own, so the shared one keeps its standard
// disks.
class TestDisksDeviceFacts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void devices_data();
    void devices();
    void unknownDeviceGivesNothing();
    void btrfsDevicesLeadToTheirDisks();
    void diskHealthIsKeptByKernelName();
    void sourcesNameTheirDevice_data();
    void sourcesNameTheirDevice();
    void power_data();
    void power();
    void mountTableIsDecoded();
    void systemdFstrimStamp();
    void superblockIds_data();
    void superblockIds();

private:
    // Removes its folder when the test object is destroyed, so the shared tree lasts through all
    // the tests.
    QTemporaryDir dir_;
    // Empty until initTestCase sets it; Qt Test runs that slot before any other, and a failure
    // there stops the tests that rely on it.
    std::string sys_;
};

void TestDisksDeviceFacts::initTestCase() {
    QVERIFY(dir_.isValid());
    sys_ = (dir_.path() + "/sys").toStdString();
    // The fixture object is gone after this statement; what later tests use is the files it leaves
    // under sys_.
    SysfsFixture(sys_).buildStandardMachine();
}

// Rows look a device up by major and minor number. SCSI disks have sixteen minors each, so sdb
// starts at 16 and its first partition is 8:17, while sdc1 is 8:33.
void TestDisksDeviceFacts::devices_data() {
    QTest::addColumn<uint>("major");
    QTest::addColumn<uint>("minor");
    QTest::addColumn<QString>("expected");
    QTest::newRow("SATA SSD partition") << 8u << 1u << "/dev/sda1 ssd discard=4096 disks=/dev/sda";
    // A whole disk is listed as its own disk, just as it is for its partitions.
    QTest::newRow("SATA SSD whole disk") << 8u << 0u << "/dev/sda ssd discard=4096 disks=/dev/sda";
    QTest::newRow("hard disk partition") << 8u << 17u << "/dev/sdb1 hdd discard=0 disks=/dev/sdb";
    // The removable flag is 0 here and the disk still counts as hotplug, so the flag alone cannot
    // decide it.
    QTest::newRow("USB disk says removable 0") << 8u << 33u << "/dev/sdc1 hdd discard=0 hotplug disks=/dev/sdc";
    QTest::newRow("removable disk") << 8u << 48u << "/dev/sdd hdd discard=0 hotplug disks=/dev/sdd";
    QTest::newRow("NVMe") << 259u << 1u << "/dev/nvme0n1p1 ssd discard=512 disks=/dev/nvme0n1";
    QTest::newRow("NVMe in a removable slot")
        << 259u << 10u << "/dev/nvme1n1 ssd discard=512 hotplug disks=/dev/nvme1n1";
    QTest::newRow("virtio") << 252u << 1u << "/dev/vda1 virtual discard=512 disks=/dev/vda";
    QTest::newRow("xen") << 202u << 1u << "/dev/xvda1 virtual discard=0 disks=/dev/xvda";
    // The medium and the kind are told apart: a loop device reads as hdd and carries the loop flag
    // besides, with itself as its disk.
    QTest::newRow("loop") << 7u << 0u << "/dev/loop0 hdd discard=4096 loop disks=/dev/loop0";
    QTest::newRow("nbd") << 43u << 0u << "/dev/nbd0 hdd discard=0 nbd disks=/dev/nbd0";
    QTest::newRow("zram") << 251u << 0u << "/dev/zram0 ssd discard=4096 zram disks=/dev/zram0";
    QTest::newRow("ram") << 1u << 0u << "/dev/ram0 hdd discard=0 ram disks=/dev/ram0";
    // The path is the mapper's name and not the kernel's dm name, while the medium and the disk
    // come from the SSD underneath.
    QTest::newRow("dm over an SSD") << 254u << 0u << "/dev/mapper/cryptroot ssd discard=4096 disks=/dev/sda";
    // One hard disk below is enough to make the whole stack hdd, even with an SSD beside it.
    QTest::newRow("dm over an SSD and a hard disk")
        << 254u << 1u << "/dev/mapper/vg-mixed hdd discard=512 disks=/dev/sdb,/dev/nvme0n1";
    // The loop flag comes up from the device below, so a volume on top does not hide it.
    QTest::newRow("dm over a loop device")
        << 254u << 2u << "/dev/mapper/vg-loopy hdd discard=4096 loop disks=/dev/loop0";
    // Both disks below are SSDs, so the stack is one too; compare the mixed row above.
    QTest::newRow("md over two SSDs") << 9u << 0u << "/dev/md0 ssd discard=512 disks=/dev/sda,/dev/nvme0n1";
}

void TestDisksDeviceFacts::devices() {
    QFETCH(uint, major);
    QFETCH(uint, minor);
    QFETCH(QString, expected);
    const auto facts = readDeviceFacts({major, minor}, sys_);
    // Must come first: the macro leaves the test when there are no facts, and the lines below
    // dereference them.
    QVERIFY(facts);
    QVERIFY(facts->isBlockDevice);
    QCOMPARE(describe(*facts), expected);
}

// Each device of a btrfs filesystem, as sysfs lists them, leads to its whole disk.
void TestDisksDeviceFacts::btrfsDevicesLeadToTheirDisks() {
    // An arbitrary UUID; it just has to name the folder made below.
    const std::string fsid = "0b7e8a2c-5a4e-4c1f-9d43-7c0f2a9b1e11";
    const std::string devices = sys_ + "/fs/btrfs/" + fsid + "/devices/";
    std::filesystem::create_directories(devices);
    // The links point at partitions, sdb2 and nvme0n1p2, and the expected answer names the disks
    // they lie on.
    std::filesystem::create_symlink(sys_ + "/class/block/sdb2", devices + "sdb2");
    std::filesystem::create_symlink(sys_ + "/class/block/nvme0n1p2", devices + "nvme0n1p2");
    // Filled through the optional last argument with each disk's device path and kernel name; the
    // two calls at the end do without it.
    std::map<std::string, std::string> names;
    const std::vector<std::string> disks = btrfsDisks(fsid, sys_, &names);
    // The check for empty comes first because indexing an empty vector is undefined. First and
    // last fix the order, which is not alphabetical, and the size below shows there is nothing in
    // between.
    QCOMPARE(QString::fromStdString(disks.empty() ? "" : disks[0] + " " + disks.back()),
             QString("/dev/sdb /dev/nvme0n1"));
    QCOMPARE(disks.size(), std::size_t(2));
    QCOMPARE(names, (std::map<std::string, std::string>{{"/dev/sdb", "sdb"}, {"/dev/nvme0n1", "nvme0n1"}}));
    // Two steps up from fs/btrfs lead back to the top of the tree and its devices folder. An id
    // that is really a path must give nothing, even where a folder exists at its end.
    QVERIFY(btrfsDisks("../../devices", sys_).empty());
    QVERIFY(btrfsDisks("", sys_).empty());
}

// A disk's kept health is found by its kernel name, whatever its device path
// holds: a slash the kernel names it with ("/dev/cciss/c0d0", in sysfs
// "cciss!c0d0") or a device mapper's name at the bottom of a stack.
void TestDisksDeviceFacts::diskHealthIsKeptByKernelName() {
    QTemporaryDir other, state;
    SysfsFixture tree(other.path().toStdString());
    // disk returns the folder it made, which is needed to replace the uevent file and to add the
    // partition. The kernel writes a slash in a device name as "!" in sysfs, since a file name
    // cannot hold one.
    const std::string cciss = tree.disk("pci0000:00/y", "cciss!c0d0", 104, 0, {1, 0, 0});
    {
        // The inner block closes the stream, so the new DEVNAME with its slash is on disk before
        // the facts are read.
        std::ofstream uevent(cciss + "/uevent");
        uevent << "MAJOR=104\nMINOR=0\nDEVNAME=cciss/c0d0\n";
    }
    tree.partition(cciss, "cciss!c0d0p1", 104, 1);
    // No devices are given below it, so this mapper device is the bottom of its own stack and
    // counts as the disk. Its name holds a blank to show that the path is not cut there.
    tree.stacked("dm-9", 254, 9, {}, "my vault", {1, 0, 0});
    const std::string stateDir = state.path().toStdString();
    // Each entry gives the number looked up, the device path expected and the kernel name
    // expected. 104:1 is the partition, which has to lead to the disk c0d0.
    for (const auto& [number, device, name] : {std::tuple{DeviceNumber{104, 1}, "/dev/cciss/c0d0", "cciss!c0d0"},
                                               std::tuple{DeviceNumber{254, 9}, "/dev/mapper/my vault", "dm-9"}}) {
        const auto facts = readDeviceFacts(number, tree.root());
        QVERIFY(facts);
        QCOMPARE(facts->disks, std::vector<std::string>{device});
        // This map is the link between the two names: the record is stored under the value and
        // asked for by the key.
        QCOMPARE(facts->diskNames, (std::map<std::string, std::string>{{device, name}}));
        DiskRecord record;
        record.device = device;
        record.health = DiskHealth::Problem;
        record.summary = "17 media errors; back up now";
        // Stored under "cciss!c0d0", not under the device path, whose slashes would be taken for
        // folders in the file's name.
        const Result<void> written = writeDiskRecord(stateDir, facts->diskNames.at(device), record);
        QVERIFY2(written, written.message().c_str());
        QVERIFY(QFile::exists(state.path() + "/disk-" + name + ".health"));
        // Both rounds use the same state folder, so in the second it holds two records. Getting
        // just one back shows that they are picked by the disks asked for.
        const std::vector<DiskRecord> kept = readDiskRecords(stateDir, facts->disks, facts->diskNames);
        QCOMPARE(kept.size(), std::size_t(1));
        // Compares the whole record, so the summary must come back with its semicolon and blanks
        // intact.
        QCOMPARE(kept[0], record);
    }
}

void TestDisksDeviceFacts::unknownDeviceGivesNothing() {
    QVERIFY(!readDeviceFacts({8, 99}, sys_));
    // The kernel uses major 0 for filesystems with no block device of their own number, such as
    // the btrfs mount at 0:41 in the mount table test.
    QVERIFY(!readDeviceFacts({0, 41}, sys_));
    QVERIFY(!isKnownBlockDevice({0, 41}, sys_));
    QVERIFY(isKnownBlockDevice({8, 1}, sys_));
    // A disk that says nothing of its rotation is not taken for an SSD.
    QTemporaryDir other;
    SysfsFixture tree(other.path().toStdString());
    tree.disk("pci0000:00/x", "sdz", 65, 160, {0, 0, 0});
    // Takes away the file that tells a spinning disk from an SSD. Without it the answer must be
    // hdd.
    std::filesystem::remove(other.path().toStdString() + "/devices/pci0000:00/x/block/sdz/queue/rotational");
    QCOMPARE(describe(*readDeviceFacts({65, 160}, tree.root())), QString("/dev/sdz hdd discard=0 disks=/dev/sdz"));
}

// An empty number means that no device is found. The numbers are those of the standard tree, so
// 254:0 is the cryptroot device from the devices table.
void TestDisksDeviceFacts::sourcesNameTheirDevice_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("number");
    QTest::newRow("partition") << "/dev/sdb1"
                               << "8:17";
    QTest::newRow("device mapper name") << "/dev/mapper/cryptroot"
                                        << "254:0";
    QTest::newRow("nvme") << "/dev/nvme0n1p1"
                          << "259:1";
    // Neither a server's export nor the word tmpfs is a path under /dev, so there is no device to
    // look for.
    QTest::newRow("network") << "server:/export"
                             << "";
    QTest::newRow("pseudo") << "tmpfs"
                            << "";
    QTest::newRow("unknown device") << "/dev/sdq9"
                                    << "";
    QTest::newRow("unknown mapper") << "/dev/mapper/nope"
                                    << "";
}

void TestDisksDeviceFacts::sourcesNameTheirDevice() {
    QFETCH(QString, source);
    QFETCH(QString, number);
    // The last argument is a folder that does not exist, which leaves the fixture tree as the
    // source of the answer and keeps the real machine's /dev out of it.
    const auto device = deviceOfSource(source.toStdString(), sys_, (dir_.path() + "/no-dev").toStdString());
    QCOMPARE(device ? QString("%1:%2").arg(device->major).arg(device->minor) : QString(), number);
}

void TestDisksDeviceFacts::power_data() {
    QTest::addColumn<QStringList>("supplies");  // "name type online status [scope]", "-" for none
    QTest::addColumn<bool>("battery");
    // With nothing listed the answer is mains, as on a desktop that reports no supplies.
    QTest::newRow("no supply at all") << QStringList{} << false;
    QTest::newRow("laptop on mains") << QStringList{"AC Mains 1 -", "BAT0 Battery - Charging"} << false;
    QTest::newRow("laptop on battery") << QStringList{"AC Mains 0 -", "BAT0 Battery - Discharging"} << true;
    QTest::newRow("full battery on mains") << QStringList{"AC Mains 1 -", "BAT0 Battery - Full"} << false;
    QTest::newRow("battery alone, discharging") << QStringList{"BAT0 Battery - Discharging"} << true;
    QTest::newRow("battery alone, charging") << QStringList{"BAT0 Battery - Charging"} << false;
    // With no mains supply listed, a battery that does not say what it does counts as the source;
    // charging, two rows up in this group, shows that power comes from outside.
    QTest::newRow("battery alone, status unknown") << QStringList{"BAT0 Battery - Unknown"} << true;
    // A USB supply that is online outweighs a battery reported as discharging.
    QTest::newRow("USB-C power") << QStringList{"ucsi USB 1 -", "BAT0 Battery - Discharging"} << false;
    // The scope Device marks a battery that belongs to a peripheral, so its discharging says
    // nothing about the machine.
    QTest::newRow("a mouse's battery only") << QStringList{"hidpp Battery - Discharging Device"} << false;
    QTest::newRow("desktop with a UPS online") << QStringList{"ups UPS 1 -"} << false;
    // No battery is listed, but a mains supply that is offline is enough for the answer to be
    // battery.
    QTest::newRow("mains listed and offline") << QStringList{"AC Mains 0 -"} << true;
}

void TestDisksDeviceFacts::power() {
    QFETCH(QStringList, supplies);
    QFETCH(bool, battery);
    QTemporaryDir dir;
    SysfsFixture tree(dir.path().toStdString());
    for (const QString& supply : supplies) {
        const QStringList f = supply.split(' ');
        // value gives an empty string past the end of the list, so a row without a scope and a
        // field written "-" both reach the fixture as empty.
        auto field = [&f](int i) { return f.value(i) == "-" ? std::string() : f.value(i).toStdString(); };
        tree.powerSupply(field(0), field(1), field(2), field(3), field(4));
    }
    QCOMPARE(readPowerSource(tree.root()) == PowerSource::Battery, battery);
    // A tree that is not there at all must give mains, the same as one without supplies.
    QCOMPARE(readPowerSource((dir.path() + "/nothing").toStdString()), PowerSource::Mains);
}

void TestDisksDeviceFacts::mountTableIsDecoded() {
    const std::string path = (dir_.path() + "/mountinfo").toStdString();
    // The first line has an optional field, shared:1, before the "-" and the others have none, so
    // the type and source have to be found from the "-" and not by counting. The doubled
    // backslashes put \040, \012 and \134 into the file, octal for blank, line break and
    // backslash.
    std::ofstream(path) << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
                           "23 22 8:17 / /mnt/--help rw,noatime - ext4 /dev/sdb1 rw,discard\n"
                           "24 22 8:18 / /mnt/a\\040b\\012c\\134d`e` ro,relatime - xfs /dev/sdb2 rw\n"
                           "25 22 0:41 /@home /home rw - btrfs /dev/nvme0n1p1 ro,ssd,space_cache=v2\n"
                           "26 22 0:50 / /net rw - nfs4 server:/export rw,vers=4.2\n";
    const auto mounts = readMountTable(path);
    QVERIFY2(mounts, mounts.message().c_str());
    QCOMPARE(mounts->size(), std::size_t(5));
    const MountEntry& root = (*mounts)[0];
    QCOMPARE(root.target, std::string("/"));
    QCOMPARE(root.source, std::string("/dev/sda1"));
    QCOMPARE(root.fsType, std::string("ext4"));
    QCOMPARE(root.fsRoot, std::string("/"));
    QCOMPARE(root.major, 8u);
    QCOMPARE(root.minor, 1u);
    QVERIFY(!root.readOnly);
    QVERIFY(hasMountOption(root.options, "relatime"));
    // The line gives errors=remount-ro, after the source. So the options include those of the
    // superblock as well as the mount's own, and a name matches without its value.
    QVERIFY(hasMountOption(root.options, "errors"));
    QVERIFY(!hasMountOption(root.options, "discard"));
    // A target that looks like a command option is kept as it stands.
    QCOMPARE((*mounts)[1].target, std::string("/mnt/--help"));
    QVERIFY(hasMountOption((*mounts)[1].options, "discard"));
    // The three escapes are decoded and the backticks, which the table does not escape, stay as
    // they are.
    QCOMPARE((*mounts)[2].target, std::string("/mnt/a b\nc\\d`e`"));
    QVERIFY((*mounts)[2].readOnly);  // the mount is read-only
    QVERIFY((*mounts)[3].readOnly);  // the superblock is read-only
    // For a btrfs subvolume this is its path inside the filesystem, not the place it is mounted
    // at.
    QCOMPARE((*mounts)[3].fsRoot, std::string("/@home"));
    QCOMPARE((*mounts)[3].major, 0u);
    QCOMPARE((*mounts)[3].minor, 41u);
    QCOMPARE((*mounts)[4].source, std::string("server:/export"));
    // The name has to match a whole option: "nodiscard" contains "discard" and means the opposite.
    QVERIFY(!hasMountOption("rw,nodiscard", "discard"));
    QVERIFY(hasMountOption("rw,discard=async", "discard"));
}

void TestDisksDeviceFacts::systemdFstrimStamp() {
    QTemporaryDir root;
    // Asked before the stamp exists: no file means no known last run, not the time 0.
    QVERIFY(!systemdFstrimLastRun(root.path().toStdString()));
    const std::string stamp = root.path().toStdString() + "/var/lib/systemd/timers/stamp-fstrim.timer";
    std::filesystem::create_directories(std::filesystem::path(stamp).parent_path());
    // The file stays empty because the run is told by its modification time, which utime sets
    // below.
    std::ofstream(stamp) << "";
    // Access time comes first, then modification time; both get the same value, and the latter is
    // what is expected back.
    const utimbuf times{1700000000, 1700000000};
    QCOMPARE(::utime(stamp.c_str(), &times), 0);
    QCOMPARE(systemdFstrimLastRun(root.path().toStdString()), std::optional<std::time_t>(1700000000));
}

// What libblkid reads from images the test makes as plain files: a filesystem
// without a UUID gives its type and no UUID, and blank space or a path that
// is not there gives nothing, by handle and by path alike.
void TestDisksDeviceFacts::superblockIds_data() {
    QTest::addColumn<QStringList>("mkfs");  // run on the image; IMAGE stands for its path
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("uuid");
    // The UUID is chosen here so that the answer can be compared exactly. -F lets mke2fs work on a
    // plain file, which is not a block device.
    QTest::newRow("ext4") << QStringList{"/usr/sbin/mke2fs",
                                         "-q",
                                         "-F",
                                         "-t",
                                         "ext4",
                                         "-U",
                                         "3c1b7f0e-52a4-4d7e-9a61-2f0d8e5b9c47",
                                         "IMAGE"}
                          << true << "ext4"
                          << "3c1b7f0e-52a4-4d7e-9a61-2f0d8e5b9c47";
    // The type must still be reported: a missing UUID does not make the filesystem unknown.
    QTest::newRow("ext4 with its UUID cleared")
        << QStringList{"/usr/sbin/mke2fs", "-q", "-F", "-t", "ext4", "-U", "clear", "IMAGE"} << true << "ext4"
        << "";
    // mkfs.fat takes the volume id as eight digits, and libblkid gives it back with a dash in the
    // middle.
    QTest::newRow("vfat") << QStringList{"/usr/sbin/mkfs.fat", "-i", "1A2B3C4D", "IMAGE"} << true << "vfat"
                          << "1A2B-3C4D";
    // No command is run, so the image stays all zeros and holds no signature to find.
    QTest::newRow("blank") << QStringList{} << false << ""
                           << "";
    // The command removes the image instead of formatting it, so the reads below meet a path that
    // is gone.
    QTest::newRow("no such path") << QStringList{"rm", "--", "IMAGE"} << false << ""
                                  << "";
}

void TestDisksDeviceFacts::superblockIds() {
    QFETCH(QStringList, mkfs);
    QFETCH(bool, found);
    QFETCH(QString, type);
    QFETCH(QString, uuid);
    QTemporaryDir dir;
    const QString image = dir.filePath("image");
    {
        // resize makes a 16 MiB file that reads as zeros. The block around it closes the file
        // before a tool opens it by name.
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(16 * 1024 * 1024));
    }
    if (!mkfs.isEmpty()) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        // The word IMAGE is replaced in each argument by the real path; mid(1) leaves out the
        // program's own name.
        tool.start(mkfs.first(), mkfs.mid(1).replaceInStrings("IMAGE", image));
        // Finishing within 30 seconds, without a crash and with code 0 are all required. Because
        // the channels are merged, the tool's error text is part of the message shown on failure.
        QVERIFY2(tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
                 tool.readAll().constData());
    }
    const std::string path = image.toStdString();
    const std::optional<SuperblockIds> byPath = readSuperblockIds(path);
    // For the removed image this gives -1, which is passed on all the same: a handle that is not
    // open must give nothing, like a path that is not there.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::optional<SuperblockIds> byHandle = readSuperblockIds(fd);
    if (fd >= 0) ::close(fd);
    // Both ways of reading are held to the same row, so they cannot differ in what they find.
    for (const auto& ids : {byPath, byHandle}) {
        QCOMPARE(ids.has_value(), found);
        if (!ids) continue;
        QCOMPARE(QString::fromStdString(ids->type), type);
        QCOMPARE(QString::fromStdString(ids->uuid), uuid);
    }
    // An empty path gives nothing either; writing out std::string picks the form that takes a path
    // and not the one that takes a handle.
    QVERIFY(!readSuperblockIds(std::string()));
}

QTEST_GUILESS_MAIN(TestDisksDeviceFacts)
#include "test_disks_device_facts.moc"
