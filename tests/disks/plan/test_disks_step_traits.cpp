#include "model/StepTraits.h"

#include <QtTest>

using namespace disks;

// What each kind of step is: heavy steps get the budget and the battery stop,
// the read-only checks of unmounted devices need the device still free.
class TestDisksStepTraits : public QObject {
    Q_OBJECT
private slots:
    void traits_data();
    void traits();
};

void TestDisksStepTraits::traits_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("heavy");
    QTest::addColumn<bool>("onUnmounted");
    const auto row = [](const char* name, StepKind kind, bool heavy, bool onUnmounted) {
        QTest::newRow(name) << static_cast<int>(kind) << heavy << onUnmounted;
    };
    row("error record", StepKind::Ext4ErrorRecord, false, false);
    row("device stats", StepKind::BtrfsDeviceStats, false, false);
    row("btrfs scrub", StepKind::BtrfsScrub, true, false);
    row("xfs online check", StepKind::XfsOnlineScrub, true, false);
    row("e2fsck -fn", StepKind::E2fsckReadOnly, false, true);
    row("xfs_repair -n", StepKind::XfsRepairReadOnly, false, true);
    row("fsck.fat -n", StepKind::FsckFatReadOnly, false, true);
    row("trim", StepKind::Trim, false, false);
    row("ext4 defragment", StepKind::Ext4Defrag, true, false);
    row("btrfs defragment", StepKind::BtrfsDefrag, true, false);
    row("xfs_fsr", StepKind::XfsFsr, true, false);
    row("balance", StepKind::BtrfsBalance, true, false);
    row("disk health", StepKind::DiskHealth, false, false);
}

void TestDisksStepTraits::traits() {
    QFETCH(int, kind);
    QFETCH(bool, heavy);
    QFETCH(bool, onUnmounted);
    const StepKind stepKind = static_cast<StepKind>(kind);
    QCOMPARE(static_cast<int>(traitsOf(stepKind).kind), kind);
    QCOMPARE(isHeavy(stepKind), heavy);
    QCOMPARE(traitsOf(stepKind).onUnmounted, onUnmounted);
    QVERIFY(!traitsOf(stepKind).name.empty());
}

QTEST_APPLESS_MAIN(TestDisksStepTraits)
#include "test_disks_step_traits.moc"
