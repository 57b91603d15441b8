// The settings store: names without regard to letter case, values exactly as
// written, other processes reading and writing at once, broken files left alone.
#include "SettingsStore.h"
#include "TempEnvironment.h"

#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The helper program that plays the other process. The macro has to be a string literal, as it is
// joined to the name at compile time.
const QString StoreTool = TIDEWICK_TEST_DIR "/store_tool";

// A folder on a filesystem without hard links (vfat, exFAT, some network
// mounts) fails link() with EPERM; some also refuse renameat2's flags. These
// stand in for such a filesystem, which the kernel here cannot mount.
int failLinkWith = 0;
int failRenameWith = 0;
// Run inside the failing link(), at the moment when another process could make the store first.
// Empty means that nothing happens there.
std::function<void()> beforeLinkFails;

// The journal mode a store's file says, from its header: 2 and 2 for WAL.
bool headerSaysWal(const QString& path) { return readFile(path).mid(18, 2) == QByteArray("\x02\x02", 2); }

// Holds a write transaction open on `path` in another process until its
// standard input closes, then commits (a program that leaves the store in a
// rollback journal and writes to it, as the sqlite3 shell does).
bool holdWriteTransaction(QProcess& holder, const QString& path) {
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write, and
    // isolation_level=None keeps Python from managing transactions itself. "held" is printed after
    // the insert and flushed, since output to a pipe is buffered. The read of standard input then
    // blocks until the test closes the channel.
    holder.start("/usr/bin/python3",
                 {"-c",
                  "import sqlite3, sys\n"
                  "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                  "db.execute('BEGIN IMMEDIATE')\n"
                  "db.execute(\"INSERT INTO settings VALUES ('Tidewick', 'Properties', 'Other', 'held')\")\n"
                  "print('held', flush=True)\n"
                  "sys.stdin.read()\n"
                  "db.execute('COMMIT')\n",
                  path});
    // True only once "held" has arrived, so the caller can rely on the lock being taken.
    return holder.waitForReadyRead(10000) && holder.readLine().trimmed() == "held";
}

// NOCASE on the three name columns, which form the primary key, makes spellings that differ only
// in the case of ASCII letters the same entry. The value column compares exactly.
const char* const SchemaSql = "CREATE TABLE settings (app TEXT NOT NULL COLLATE NOCASE, "
                              "section TEXT NOT NULL COLLATE NOCASE, key TEXT NOT NULL COLLATE NOCASE, "
                              "value TEXT NOT NULL, PRIMARY KEY (app, section, key));";

// Gives the permission bits without the file type: a regular file's 0100600 becomes 0600. A path
// that cannot be examined gives -1, which equals no mode a test expects.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

// Defined in the program, this takes the place of the C library's link() for code linked with it.
// It passes the call on by system call, since calling link() would come back here.
extern "C" int link(const char* from, const char* to) noexcept {
    if (failLinkWith == 0) return int(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
    // Runs before errno is set, because the hook starts a process and that may change errno.
    if (beforeLinkFails) beforeLinkFails();
    errno = failLinkWith;
    return -1;
}

// Replaces the C library's function in the same way as link() above, with its own switch, so that
// a test can fail either call or both.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept {
    if (failRenameWith == 0) return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
    errno = failRenameWith;
    return -1;
}

// Most tests make their store in a temporary folder of their own, so no entry carries over between
// tests or data rows. newStoreIsPrivate is the one that uses the default path under env_.
class TestSettingsStore : public QObject {
    Q_OBJECT
private slots:
    void namesIgnoreLetterCase_data();
    void namesIgnoreLetterCase();
    void valuesComeBackExactly_data();
    void valuesComeBackExactly();
    void missingGivesTheDefault();
    void keptAcrossOpenings();
    void newStoreIsPrivate();
    void seenByAnotherProcessWhileTheWriterRuns();
    void anotherProcessSeesOurWrite();
    void concurrentWritersLoseNothing();
    void brokenFilesAreLeftAlone_data();
    void brokenFilesAreLeftAlone();
    void folderInPlaceOfTheFile();
    void zeroLengthFileBecomesAStore();
    void madeWithoutHardLinks_data();
    void madeWithoutHardLinks();
    void rollbackJournalHeldByAnotherWriter();

private:
    TempEnvironment env_;
};

void TestSettingsStore::namesIgnoreLetterCase_data() {
    QTest::addColumn<QString>("writtenApp");
    QTest::addColumn<QString>("writtenKey");
    QTest::addColumn<QString>("readApp");
    QTest::addColumn<QString>("readSection");
    QTest::addColumn<QString>("readKey");
    // The two spellings differ in "and" against "And". The next row swaps them, so that neither is
    // favoured for writing or reading.
    QTest::newRow("the runner's spelling") << "Tidewick" << "No Scan and Full Defrag" << "Tidewick" << "Properties"
                                           << "No Scan And Full Defrag";
    QTest::newRow("the other way") << "Tidewick" << "No Scan And Full Defrag" << "Tidewick" << "Properties"
                                   << "No Scan and Full Defrag";
    QTest::newRow("application and section") << "Tidewick" << "TimesRan" << "TIDEWICK" << "properties" << "timesran";
}

void TestSettingsStore::namesIgnoreLetterCase() {
    QFETCH(QString, writtenApp);
    QFETCH(QString, writtenKey);
    QFETCH(QString, readApp);
    QFETCH(QString, readSection);
    QFETCH(QString, readKey);
    QTemporaryDir dir;
    SettingsStore store(dir.path() + "/s.sqlite3");
    store.Settings_Save(writtenApp, "Properties", writtenKey, "first");
    QCOMPARE(store.Settings_Get(readApp, readSection, readKey, "<default>"), QString("first"));
    // A write under the other spelling replaces the same entry.
    store.Settings_Save(readApp, readSection, readKey, "second");
    // Reading by the first spelling must give the second value. Had the second write made an entry
    // of its own, "first" could still come back here.
    QCOMPARE(store.Settings_Get(writtenApp, "Properties", writtenKey, "<default>"), QString("second"));
}

void TestSettingsStore::valuesComeBackExactly_data() {
    QTest::addColumn<QString>("value");
    // "True" and "true" are separate rows because only names ignore letter case. Values must keep
    // theirs.
    QTest::newRow("True") << "True";
    QTest::newRow("true") << "true";
    QTest::newRow("blanks around") << "  OFF ";
    QTest::newRow("empty") << "";
    QTest::newRow("leading zero") << "07";
    QTest::newRow("not ASCII") << QString::fromUtf8("Grüße ✓ дефраг");
    QTest::newRow("line breaks and quotes") << "a\nb'c\"d;--";
    // 1 << 20 is 1,048,576 characters.
    QTest::newRow("one megabyte") << QString(1 << 20, 'x');
}

void TestSettingsStore::valuesComeBackExactly() {
    QFETCH(QString, value);
    QTemporaryDir dir;
    SettingsStore store(dir.path() + "/s.sqlite3");
    store.Settings_Save("Tidewick", "Properties", "Reboot", value);
    // The default matches no row's value, so a lost entry cannot pass for a stored one, not even
    // for the empty string.
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "Reboot", "<default>"), value);
}

void TestSettingsStore::missingGivesTheDefault() {
    QTemporaryDir dir;
    SettingsStore store(dir.path() + "/s.sqlite3");
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", "<default>"), QString("<default>"));
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString(""));
    store.Settings_Save("Tidewick", "Properties", "TimesRan", "");
    // A saved empty string is an entry, not a missing one, so the default must not replace it.
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", "<default>"), QString(""));
    // Another application's or section's entries are apart.
    QCOMPARE(store.Settings_Get("Other", "Properties", "TimesRan", "<default>"), QString("<default>"));
    QCOMPARE(store.Settings_Get("Tidewick", "Other", "TimesRan", "<default>"), QString("<default>"));
}

void TestSettingsStore::keptAcrossOpenings() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    // The temporary store is destroyed at the end of this statement, so the next line has to read
    // the value through a fresh opening.
    SettingsStore(path).Settings_Save("Tidewick", "Properties", "Computer Voice", "OFF");
    QCOMPARE(SettingsStore(path).Settings_Get("Tidewick", "Properties", "computer voice", ""), QString("OFF"));
}

void TestSettingsStore::newStoreIsPrivate() {
    // The tests must work on the store under env_, not on the user's own, so the path is checked
    // before anything is written.
    QCOMPARE(SettingsStore::defaultPath(), env_.storePath());
    {
        SettingsStore store(SettingsStore::defaultPath());
        store.Settings_Save("Tidewick", "Properties", "Reboot", "True");
    }
    QCOMPARE(modeOf(env_.configHome() + "/Tidewick"), 0700);
    QCOMPARE(modeOf(env_.storePath()), 0600);
    // Nothing but the store (and SQLite's own companions) is left in its folder.
    for (const QString& name : QDir(env_.configHome() + "/Tidewick").entryList(QDir::Files))
        QVERIFY2(name.startsWith("settings.sqlite3"), qPrintable(name));
}

void TestSettingsStore::seenByAnotherProcessWhileTheWriterRuns() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    QProcess writer;
    writer.start(StoreTool, {path, "set-and-hold", "Consolidate Only", "True"});
    QVERIFY(writer.waitForReadyRead(10000));
    QCOMPARE(writer.readLine().trimmed(), QByteArray("written"));
    // The writer still has to be alive here, or the read below would only show what a finished
    // process left behind.
    QCOMPARE(writer.state(), QProcess::Running);
    QCOMPARE(SettingsStore(path).Settings_Get("Tidewick", "Properties", "consolidate only", ""), QString("True"));
    // The end of its input is the writer's signal to finish.
    writer.closeWriteChannel();
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(writer.exitCode(), 0);
}

void TestSettingsStore::anotherProcessSeesOurWrite() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    SettingsStore store(path);  // stays open while the other process reads
    store.Settings_Save("Tidewick", "Properties", "TimesRan", "17");
    QProcess reader;
    // The key is in capitals, so the other process has to ignore letter case as well.
    reader.start(StoreTool, {path, "get", "TIMESRAN"});
    QVERIFY(reader.waitForFinished(10000));
    QCOMPARE(reader.readAllStandardOutput().trimmed(), QByteArray("17"));
}

void TestSettingsStore::concurrentWritersLoseNothing() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    SettingsStore store(path);
    // Six processes with 150 writes each make 900 entries, and this process adds 150, so 1050
    // numbered entries are checked.
    constexpr int Writers = 6;
    constexpr int WritesEach = 150;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.push_back(std::make_unique<QProcess>());
        // The prefix keeps the writers' keys apart: the fourth process writes "w3-0" to "w3-149".
        // A missing key is then a lost write, not one replaced by another writer.
        writers.back()->start(StoreTool, {path, "write-many", QString("w%1-").arg(w), QString::number(WritesEach)});
    }
    // This process writes at the same time.
    for (int i = 0; i < WritesEach; ++i) store.Settings_Save("Tidewick", "Properties", QString("main-%1").arg(i), "x");
    // All writers must have finished without an error before the entries are read back.
    for (auto& writer : writers) {
        QVERIFY(writer->waitForFinished(60000));
        QVERIFY2(writer->exitCode() == 0, writer->readAllStandardError().constData());
    }
    for (int w = 0; w < Writers; ++w)
        for (int i = 0; i < WritesEach; ++i)
            QCOMPARE(store.Settings_Get("Tidewick", "Properties", QString("w%1-%2").arg(w).arg(i), ""), QString::number(i));
    for (int i = 0; i < WritesEach; ++i)
        QCOMPARE(store.Settings_Get("Tidewick", "Properties", QString("main-%1").arg(i), ""), QString("x"));
    // The last completed write of "Shared" is some writer's last.
    const QString shared = store.Settings_Get("Tidewick", "Properties", "Shared", "");
    // With 150 writes each, the last one ends in "-149". A value such as "w4-20" would mean that
    // an earlier write had replaced a later one.
    QVERIFY2(shared.endsWith(QString("-%1").arg(WritesEach - 1)), qPrintable(shared));
}

void TestSettingsStore::brokenFilesAreLeftAlone_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("otherSchemaSql");
    // Repeated 200 times, the 28 bytes make a file of 5600.
    QTest::newRow("random bytes") << QByteArray("\x13\x37 not a database at all \xff\xfe", 28).repeated(200) << "";
    // Rows with SQL start from an empty file, which the sqlite3 shell then fills. This one has a
    // table of the right name with other columns, so the name alone must not be enough to accept
    // it.
    QTest::newRow("another schema") << QByteArray() << "CREATE TABLE settings (name TEXT, value TEXT);"
                                                       "INSERT INTO settings VALUES ('a', 'b');";
    QTest::newRow("another program's tables") << QByteArray() << "CREATE TABLE songs (title TEXT);";
}

void TestSettingsStore::brokenFilesAreLeftAlone() {
    QFETCH(QByteArray, content);
    QFETCH(QString, otherSchemaSql);
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    QVERIFY(writeFile(path, content));
    if (!otherSchemaSql.isEmpty())
        QCOMPARE(QProcess::execute("sqlite3", {path, otherSchemaSql}), 0);
    // Read after the shell has done its work, so the comparison below covers only what
    // SettingsStore does.
    const QByteArray before = readFile(path);

    // Both the opening and the save are inside the try: either may be the one that refuses the
    // file.
    try {
        SettingsStore store(path);
        store.Settings_Save("Tidewick", "Properties", "TimesRan", "1");
        QFAIL("a broken store was used");
    } catch (const StoreError& error) {
        // The message must name the file, so that a user can find it.
        QVERIFY2(QString(error.what()).contains(path), error.what());
    }
    QCOMPARE(readFile(path), before);
    // In WAL mode a change can wait in the companion file while the main file stays the same, so
    // that file must be absent or empty too.
    QVERIFY(!QFile::exists(path + "-wal") || QFileInfo(path + "-wal").size() == 0);
}

void TestSettingsStore::folderInPlaceOfTheFile() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    // A folder inside makes the path a folder that is not empty, and the last check shows that it
    // was not cleared away.
    QVERIFY(QDir().mkpath(path + "/inside"));
    QVERIFY_THROWS_EXCEPTION(StoreError, SettingsStore{path});
    QVERIFY(QFileInfo(path + "/inside").isDir());
}

void TestSettingsStore::zeroLengthFileBecomesAStore() {
    // What the sqlite3 shell leaves when asked about a missing store: an empty
    // file that anyone may read. It holds nothing, so it becomes the store.
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    QVERIFY(writeFile(path, ""));
    // This gives mode 0644. The check below wants 0600, so taking over the file must also close it
    // to others.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    SettingsStore(path).Settings_Save("Tidewick", "Properties", "TimesRan", "3");
    QCOMPARE(SettingsStore(path).Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString("3"));
    QCOMPARE(modeOf(path), 0600);
    QVERIFY(headerSaysWal(path));
    QCOMPARE(QProcess::execute("sqlite3", {path, "PRAGMA integrity_check"}), 0);

    // An empty file its owner made read-only is still kept as it is.
    const QString readOnly = dir.path() + "/read-only.sqlite3";
    QVERIFY(writeFile(readOnly, ""));
    // An empty file is taken over only if its owner can write to it. This one must be refused and
    // stay empty.
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner));
    QVERIFY_THROWS_EXCEPTION(StoreError, SettingsStore{readOnly});
    QCOMPARE(QFileInfo(readOnly).size(), 0);
}

void TestSettingsStore::madeWithoutHardLinks_data() {
    // 0 lets renameat2 work after link() has failed. EINVAL makes it fail as well, so the store
    // needs a third way to get its file into place.
    QTest::addColumn<int>("renameErrno");
    QTest::addColumn<bool>("madeMeanwhile");
    QTest::newRow("renamed into place") << 0 << false;
    QTest::newRow("no rename flags either") << EINVAL << false;
    QTest::newRow("another store made meanwhile") << 0 << true;
    QTest::newRow("another store made meanwhile, no rename flags") << EINVAL << true;
}

void TestSettingsStore::madeWithoutHardLinks() {
    QFETCH(int, renameErrno);
    QFETCH(bool, madeMeanwhile);
    QTemporaryDir dir;
    const QString path = dir.path() + "/Tidewick/settings.sqlite3";
    // link() fails in all four rows. The switches are global, so they have to be set before the
    // store is opened and cleared afterwards.
    failLinkWith = EPERM;
    failRenameWith = renameErrno;
    if (madeMeanwhile)
        beforeLinkFails = [&] { QProcess::execute(StoreTool, {path, "set", "Reboot", "theirs"}); };
    QString reboot;
    try {
        SettingsStore store(path);
        store.Settings_Save("Tidewick", "Properties", "TimesRan", "1");
        reboot = store.Settings_Get("Tidewick", "Properties", "Reboot", "<missing>");
    } catch (const StoreError& error) {
        // The error text is kept as the result instead of failing here, because leaving the test
        // now would skip the reset below. The comparison then fails and prints the message.
        reboot = error.what();
    }
    // Cleared before the first check, as a failing QCOMPARE returns at once and later tests would
    // inherit the faults. The hook also refers to local variables that end with this test.
    failLinkWith = failRenameWith = 0;
    beforeLinkFails = nullptr;
    // The store another process made is kept with what it holds.
    QCOMPARE(reboot, QString(madeMeanwhile ? "theirs" : "<missing>"));
    // Reopened with link() working again, to show that our own entry was kept beside the other
    // process's.
    QCOMPARE(SettingsStore(path).Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString("1"));
    QCOMPARE(modeOf(path), 0600);
    QVERIFY(headerSaysWal(path));
    // No half-made file may be left over, whichever way the store was put in place.
    for (const QString& name : QDir(dir.path() + "/Tidewick").entryList(QDir::Files))
        QVERIFY2(name.startsWith("settings.sqlite3") && !name.contains(".new"), qPrintable(name));
}

void TestSettingsStore::rollbackJournalHeldByAnotherWriter() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    // The sqlite3 shell makes a database with a rollback journal by default, which the header
    // check below confirms before the test relies on it.
    QCOMPARE(QProcess::execute("sqlite3", {path, QString(SchemaSql) + "INSERT INTO settings VALUES "
                                                                      "('Tidewick', 'Properties', 'TimesRan', '6');"}),
             0);
    QVERIFY(!headerSaysWal(path));
    QProcess holder;
    QVERIFY(holdWriteTransaction(holder, path));

    // The other writer neither stops the opening nor the reading...
    SettingsStore store(path);
    // In a rollback journal readers may go on while a writer has not yet committed, so the old
    // value 6 is read.
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString("6"));
    // ...and a write waits for its commit.
    holder.closeWriteChannel();
    // The holder's input must be closed before this save. Both happen on one thread, so a save
    // started first would wait for a commit that nothing could trigger.
    store.Settings_Save("Tidewick", "Properties", "TimesRan", "7");
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(holder.exitCode(), 0);
    // The other writer's row was committed and our save did not undo it.
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "Other", ""), QString("held"));
    // This opens the store anew after the holder has ended, when nothing stands in the way of the
    // switch to WAL.
    QCOMPARE(SettingsStore(path).Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString("7"));
    // Once the other writer has gone, the store is switched to WAL.
    QVERIFY(headerSaysWal(path));
}

// These tests use no widgets, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
