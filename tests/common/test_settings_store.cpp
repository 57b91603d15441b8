// The settings store: names without regard to letter case, values exactly as
// written, other processes reading and writing at once, broken files left alone.
#include "SettingsStore.h"
#include "TempEnvironment.h"

#include <QProcess>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString StoreTool = TIDEWICK_TEST_DIR "/store_tool";

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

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

private:
    TempEnvironment env_;
};

void TestSettingsStore::namesIgnoreLetterCase_data() {
    QTest::addColumn<QString>("writtenApp");
    QTest::addColumn<QString>("writtenKey");
    QTest::addColumn<QString>("readApp");
    QTest::addColumn<QString>("readSection");
    QTest::addColumn<QString>("readKey");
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
    QCOMPARE(store.Settings_Get(writtenApp, "Properties", writtenKey, "<default>"), QString("second"));
}

void TestSettingsStore::valuesComeBackExactly_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("True") << "True";
    QTest::newRow("true") << "true";
    QTest::newRow("blanks around") << "  OFF ";
    QTest::newRow("empty") << "";
    QTest::newRow("leading zero") << "07";
    QTest::newRow("not ASCII") << QString::fromUtf8("Grüße ✓ дефраг");
    QTest::newRow("line breaks and quotes") << "a\nb'c\"d;--";
    QTest::newRow("one megabyte") << QString(1 << 20, 'x');
}

void TestSettingsStore::valuesComeBackExactly() {
    QFETCH(QString, value);
    QTemporaryDir dir;
    SettingsStore store(dir.path() + "/s.sqlite3");
    store.Settings_Save("Tidewick", "Properties", "Reboot", value);
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "Reboot", "<default>"), value);
}

void TestSettingsStore::missingGivesTheDefault() {
    QTemporaryDir dir;
    SettingsStore store(dir.path() + "/s.sqlite3");
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", "<default>"), QString("<default>"));
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString(""));
    store.Settings_Save("Tidewick", "Properties", "TimesRan", "");
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", "<default>"), QString(""));
    // Another application's or section's entries are apart.
    QCOMPARE(store.Settings_Get("Other", "Properties", "TimesRan", "<default>"), QString("<default>"));
    QCOMPARE(store.Settings_Get("Tidewick", "Other", "TimesRan", "<default>"), QString("<default>"));
}

void TestSettingsStore::keptAcrossOpenings() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    SettingsStore(path).Settings_Save("Tidewick", "Properties", "Computer Voice", "OFF");
    QCOMPARE(SettingsStore(path).Settings_Get("Tidewick", "Properties", "computer voice", ""), QString("OFF"));
}

void TestSettingsStore::newStoreIsPrivate() {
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
    QCOMPARE(writer.state(), QProcess::Running);
    QCOMPARE(SettingsStore(path).Settings_Get("Tidewick", "Properties", "consolidate only", ""), QString("True"));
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
    reader.start(StoreTool, {path, "get", "TIMESRAN"});
    QVERIFY(reader.waitForFinished(10000));
    QCOMPARE(reader.readAllStandardOutput().trimmed(), QByteArray("17"));
}

void TestSettingsStore::concurrentWritersLoseNothing() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    SettingsStore store(path);
    constexpr int Writers = 6;
    constexpr int WritesEach = 150;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(StoreTool, {path, "write-many", QString("w%1-").arg(w), QString::number(WritesEach)});
    }
    // This process writes at the same time.
    for (int i = 0; i < WritesEach; ++i) store.Settings_Save("Tidewick", "Properties", QString("main-%1").arg(i), "x");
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
    QVERIFY2(shared.endsWith(QString("-%1").arg(WritesEach - 1)), qPrintable(shared));
}

void TestSettingsStore::brokenFilesAreLeftAlone_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("otherSchemaSql");
    QTest::newRow("zero length") << QByteArray() << "";
    QTest::newRow("random bytes") << QByteArray("\x13\x37 not a database at all \xff\xfe", 28).repeated(200) << "";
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
    const QByteArray before = readFile(path);

    try {
        SettingsStore store(path);
        store.Settings_Save("Tidewick", "Properties", "TimesRan", "1");
        QFAIL("a broken store was used");
    } catch (const StoreError& error) {
        QVERIFY2(QString(error.what()).contains(path), error.what());
    }
    QCOMPARE(readFile(path), before);
    QVERIFY(!QFile::exists(path + "-wal") || QFileInfo(path + "-wal").size() == 0);
}

void TestSettingsStore::folderInPlaceOfTheFile() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/s.sqlite3";
    QVERIFY(QDir().mkpath(path + "/inside"));
    QVERIFY_THROWS_EXCEPTION(StoreError, SettingsStore{path});
    QVERIFY(QFileInfo(path + "/inside").isDir());
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
