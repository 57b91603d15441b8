#include "model/StepTraits.h"

#include <QtTest>

using namespace disks;

// What each kind of step is: heavy steps get the budget and the battery stop,
// the read-only checks of unmounted devices need the device still free, and a
// check's steps are told with the last check, the others with the last
// optimisation.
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
    QTest::addColumn<bool>("check");
    const auto row = [](const char* name, StepKind kind, bool heavy, bool onUnmounted, bool check) {
        QTest::newRow(name) << static_cast<int>(kind) << heavy << onUnmounted << check;
    };
    row("error record", StepKind::Ext4ErrorRecord, false, false, true);
    row("device stats", StepKind::BtrfsDeviceStats, false, false, true);
    row("btrfs scrub", StepKind::BtrfsScrub, true, false, true);
    row("xfs online check", StepKind::XfsOnlineScrub, true, false, true);
    row("e2fsck -fn", StepKind::E2fsckReadOnly, false, true, true);
    row("xfs_repair -n", StepKind::XfsRepairReadOnly, false, true, true);
    row("fsck.fat -n", StepKind::FsckFatReadOnly, false, true, true);
    row("trim", StepKind::Trim, false, false, false);
    row("ext4 defragment", StepKind::Ext4Defrag, true, false, false);
    row("btrfs defragment", StepKind::BtrfsDefrag, true, false, false);
    row("xfs_fsr", StepKind::XfsFsr, true, false, false);
    row("balance", StepKind::BtrfsBalance, true, false, false);
    row("disk health", StepKind::DiskHealth, false, false, true);
}

void TestDisksStepTraits::traits() {
    QFETCH(int, kind);
    QFETCH(bool, heavy);
    QFETCH(bool, onUnmounted);
    QFETCH(bool, check);
    const StepKind stepKind = static_cast<StepKind>(kind);
    QCOMPARE(static_cast<int>(traitsOf(stepKind).kind), kind);
    QCOMPARE(isHeavy(stepKind), heavy);
    QCOMPARE(traitsOf(stepKind).onUnmounted, onUnmounted);
    QCOMPARE(traitsOf(stepKind).check, check);
    QCOMPARE(isCheckStep(traitsOf(stepKind).name), check);
    QVERIFY(!traitsOf(stepKind).name.empty());
}

QTEST_APPLESS_MAIN(TestDisksStepTraits)
#include "test_disks_step_traits.moc"
