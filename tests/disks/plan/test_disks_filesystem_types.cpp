/*
 * Checks four yes/no questions about a filesystem's type name against one table. Each row of
 * kinds_data gives a name and the four expected answers, and kinds puts that name to all four
 * functions, so a name that lands in a second group by mistake fails as well. In these rows
 * network and FUSE never go together, and each ext type is also a handled one.
 */
#include "model/FilesystemTypes.h"

#include <QtTest>

using namespace disks;

// The gates' words hang on these: a network type is "network filesystem", a
// FUSE one "FUSE filesystem" (checked first, so sshfs stays FUSE), and only
// the handled types get steps.
class TestDisksFilesystemTypes : public QObject {
    Q_OBJECT
private slots:
    void kinds_data();
    void kinds();
};

void TestDisksFilesystemTypes::kinds_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("fuse");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<bool>("ext");
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "glusterfs", "9p", "afs", "ncpfs", "coda",
                             "lustre", "davfs", "orangefs", "beegfs", "gpfs", "ocfs2", "gfs2"})
        QTest::newRow(type) << QString(type) << true << false << false << false;
    // A type counts as FUSE as plain "fuse", as "fuseblk", or with a helper's name after "fuse.".
    for (const char* type : {"fuse", "fuseblk", "fuse.sshfs", "fuse.curlftpfs", "fuse.portal"})
        QTest::newRow(type) << QString(type) << false << true << false << false;
    for (const char* type : {"ext2", "ext3", "ext4"})
        QTest::newRow(type) << QString(type) << false << false << true << true;
    for (const char* type : {"btrfs", "xfs", "vfat"})
        QTest::newRow(type) << QString(type) << false << false << true << false;
    // Near misses matter here: "fusectl" begins with "fuse" and "ext4dev" with "ext4", so a bare
    // prefix match would wrongly claim them.
    for (const char* type : {"proc", "sysfs", "tmpfs", "overlay", "squashfs", "ntfs3", "exfat", "fusectl", "ext4dev"})
        QTest::newRow(type) << QString(type) << false << false << false << false;
    // A null QString turns into an empty std::string, which belongs to no group.
    QTest::newRow("empty") << QString() << false << false << false << false;
}

void TestDisksFilesystemTypes::kinds() {
    QFETCH(QString, type);
    QFETCH(bool, network);
    QFETCH(bool, fuse);
    QFETCH(bool, handled);
    QFETCH(bool, ext);
    const std::string name = type.toStdString();
    QCOMPARE(isNetworkType(name), network);
    QCOMPARE(isFuseType(name), fuse);
    QCOMPARE(isHandledType(name), handled);
    QCOMPARE(isExtType(name), ext);
}

QTEST_APPLESS_MAIN(TestDisksFilesystemTypes)
#include "test_disks_filesystem_types.moc"
