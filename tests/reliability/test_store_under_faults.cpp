// The store under inflicted faults: writers killed at random moments, both
// programs and extra writers at once, files broken in every way, a full disk.
#include "SettingsStore.h"
#include "Soak.h"
#include "TempEnvironment.h"
#include "TestHelpers.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString StoreTool = TIDEWICK_TEST_DIR "/store_tool";
const QString Runner = TIDEWICK_BIN_DIR "/Tidewick";
const QString Config = TIDEWICK_BIN_DIR "/TidewickConfig";

QString integrityOf(const QString& path) {
    sqlite3* db = nullptr;
    QString result = "cannot open";
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

struct Finished {
    int exitCode;
    QString errors;
};

// Runs `program` to its end; with `terminateOnceLocked`, asks it to close
// (SIGTERM) once it holds that instance lock, that is once it has loaded.
Finished runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const QString& terminateOnceLocked = QString()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!terminateOnceLocked.isEmpty()) {
        QElapsedTimer clock;
        clock.start();
        while (!lockHeld(terminateOnceLocked) && process.state() != QProcess::NotRunning && clock.elapsed() < 20000)
            QThread::msleep(10);
        process.terminate();
    }
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -99,
            QString::fromUtf8(process.readAllStandardError())};
}

QString configLock(const TempEnvironment& env) { return env.configHome() + "/Tidewick/TidewickConfig.lock"; }

// The journal mode a store's file says, from its header: 2 and 2 for WAL.
bool headerSaysWal(const QString& path) { return readFile(path).mid(18, 2) == QByteArray("\x02\x02", 2); }

// Every file below `root`, with its content.
QMap<QString, QByteArray> snapshot(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path] = readFile(path);
    }
    return files;
}

}  // namespace

class TestStoreUnderFaults : public QObject {
    Q_OBJECT
private slots:
    void writerKilledAtRandomMoments();
    void bothProgramsAndExtraWritersAtOnce();
    void brokenStore_data();
    void brokenStore();
    void emptyFileBecomesTheStore_data();
    void emptyFileBecomesTheStore();
    void rollbackJournalWrittenAtTheStart();
};

void TestStoreUnderFaults::writerKilledAtRandomMoments() {
    TempEnvironment env;
    const QString path = env.storePath();
    const int kills = 200 * soakFactor();
    QRandomGenerator random(20261218);
    QMap<QString, int> acknowledged;
    int acknowledgedWrites = 0;
    for (int round = 0; round < kills; ++round) {
        // Now and then the store is new, so that a kill also falls while it is made.
        if (round % 25 == 0) QDir(env.configHome() + "/Tidewick").removeRecursively();
        const QString key = QString("Counter%1").arg(round);
        QProcess writer;
        writer.start(StoreTool, {path, "write-sequence", key, "1000000"});
        QVERIFY(writer.waitForStarted());
        // Half the kills fall anywhere, the making of the store included;
        // the other half while writes are under way.
        if (round % 2) QVERIFY(writer.waitForReadyRead(20000));
        QThread::usleep(random.bounded(0, 30000));
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(10000));
        const QList<QByteArray> said = writer.readAllStandardOutput().split('\n');
        int last = 0;
        for (const QByteArray& line : said)
            if (!line.isEmpty()) last = line.toInt();
        acknowledged[key] = last;
        acknowledgedWrites += last;

        if (QFile::exists(path)) QCOMPARE(integrityOf(path), QString("ok"));
        SettingsStore store(path);  // always opens
        const QString value = store.Settings_Get("Tidewick", "Properties", key, "0");
        // What was said to be written is there; at most the write under way when killed follows it.
        QVERIFY2(value.toInt() == last || value.toInt() == last + 1,
                 qPrintable(QString("%1: acknowledged %2, stored %3").arg(key).arg(last).arg(value)));
    }
    // Every acknowledged write of the store's present life is still there at the end.
    SettingsStore store(path);
    int checked = 0;
    for (auto it = acknowledged.cbegin(); it != acknowledged.cend(); ++it) {
        const QString value = store.Settings_Get("Tidewick", "Properties", it.key(), "<missing>");
        if (value == "<missing>") continue;  // written before the store was made anew
        QVERIFY(value.toInt() == it.value() || value.toInt() == it.value() + 1);
        ++checked;
    }
    QVERIFY(checked > 0);
    qInfo("%d writers killed with SIGKILL, %d acknowledged writes, none lost", kills, acknowledgedWrites);
}

void TestStoreUnderFaults::bothProgramsAndExtraWritersAtOnce() {
    TempEnvironment env;
    const QString log = env.home() + "/tools.log";
    env.installTool("WINDOWS/SCANDSKW.EXE", "echo scan >> '" + log + "'");
    env.installTool("WINDOWS/DEFRAG.EXE", "echo defrag >> '" + log + "'");
    {
        SettingsStore store(env.storePath());
        store.Settings_Save("Tidewick", "Properties", "Computer Voice", "OFF");
        store.Settings_Save("Tidewick", "Properties", "Reboot", "True");
    }
    const int writers = 4;
    const int writesEach = 400 * soakFactor();
    const int runs = 12 * soakFactor();
    std::vector<std::unique_ptr<QProcess>> extra;
    for (int w = 0; w < writers; ++w) {
        extra.push_back(std::make_unique<QProcess>());
        extra.back()->start(StoreTool,
                            {env.storePath(), "write-many", QString("w%1-").arg(w), QString::number(writesEach)});
    }
    QProcessEnvironment noBus = env.processEnvironment();
    noBus.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + env.home() + "/no-bus");
    for (int run = 0; run < runs; ++run) {
        const Finished runner = runProgram(Runner, {}, noBus);
        QVERIFY2(runner.exitCode == 0 && !runner.errors.contains("cannot be used"), qPrintable(runner.errors));
        // The configurator writes the two lasting options again while it loads.
        if (run % 3 == 0) {
            const Finished config =
                runProgram(Config, {}, env.processEnvironment(), configLock(env));
            QVERIFY2(config.exitCode == 0, qPrintable(config.errors));
        }
    }
    for (auto& writer : extra) {
        QVERIFY(writer->waitForFinished(120000));
        QVERIFY2(writer->exitCode() == 0, writer->readAllStandardError().constData());
    }
    SettingsStore store(env.storePath());
    // Each run counted itself once: no run's write was lost to another's.
    // Without a display nobody sees the reminder from the twentieth run on,
    // which is no answer: the count goes on.
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString::number(runs));
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < writesEach; ++i)
            QCOMPARE(store.Settings_Get("Tidewick", "Properties", QString("w%1-%2").arg(w).arg(i), ""),
                     QString::number(i));
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "Reboot", ""), QString("True"));
    QCOMPARE(integrityOf(env.storePath()), QString("ok"));
    qInfo("%d writes by %d extra writers beside %d runner starts and %d configurator starts, none lost",
          writers * writesEach * 2, writers, runs, (runs + 2) / 3);
}

void TestStoreUnderFaults::brokenStore_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("program");
    for (const char* kind :
         {"random bytes", "another schema", "read-only", "folder", "full disk", "full disk, store in use"})
        for (const char* program : {"Tidewick", "TidewickConfig"})
            QTest::addRow("%s, %s", kind, program) << kind << program;
}

void TestStoreUnderFaults::brokenStore() {
    QFETCH(QString, kind);
    QFETCH(QString, program);
    TempEnvironment env;
    const QString log = env.home() + "/tools.log";
    env.installTool("WINDOWS/SCANDSKW.EXE", "echo scan >> '" + log + "'");
    env.installTool("WINDOWS/DEFRAG.EXE", "echo defrag >> '" + log + "'");
    const QString path = env.storePath();
    const QString folder = env.configHome() + "/Tidewick";
    QVERIFY(QDir().mkpath(folder));
    const QString userFile = env.home() + "/my-notes.txt";
    QVERIFY(writeFile(userFile, "the user's own file"));

    QString command = TIDEWICK_BIN_DIR "/" + program;
    QStringList args;
    if (kind == "random bytes") {
        QByteArray noise(8192, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QVERIFY(writeFile(path, noise));
    } else if (kind == "another schema") {
        QCOMPARE(QProcess::execute("sqlite3", {path, "CREATE TABLE settings (k TEXT PRIMARY KEY, v TEXT);"
                                                     "INSERT INTO settings VALUES ('Reboot', 'True');"}),
                 0);
    } else if (kind == "read-only") {
        SettingsStore(path).Settings_Save("Tidewick", "Properties", "TimesRan", "4");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path + "/inside"));
    } else {
        // A small disk of its own, in a mount namespace of the test's own,
        // with the store on it and the rest of its space taken. The namespace
        // holds a copy of every mount, other tests' loop filesystems too, for
        // as long as a process lives in it: in a pid namespace of its own as
        // well, everything in it (the holder's sleep too) ends with its shell.
        const QStringList namespaces = {"--mount", "--map-root-user", "--pid", "--fork"};
        if (QProcess::execute("unshare", namespaces + QStringList{"true"}) != 0)
            QSKIP("mount namespaces are not available here");
        // In use: another process holds the store open, so its log files
        // already exist when the disk fills.
        const QString holder =
            kind.endsWith("in use")
                ? QString("{ sleep 60 | '%1' '%2' set-and-hold Held 1 > '%3/held' & } && holder=$! && "
                          "while ! grep -q written '%3/held' 2>/dev/null; do sleep 0.05; done && ")
                      .arg(StoreTool, path, env.home())
                : QString();
        command = "unshare";
        args = namespaces;
        args << "sh"
             << "-c"
             << QString("mount -t tmpfs -o size=256k tmpfs '%1' && '%2' '%3' set TimesRan 4 && %6"
                        "(dd if=/dev/zero of='%1/filler' bs=4k 2>/dev/null; true) && "
                        "sha256sum '%3' > '%4/before' && '%5'; code=$?; sha256sum '%3' > '%4/after'; "
                        "[ -n \"${holder:-}\" ] && kill $holder; exit $code")
                    .arg(folder, StoreTool, path, env.home(), TIDEWICK_BIN_DIR "/" + program, holder);
    }
    const QMap<QString, QByteArray> before = snapshot(env.home());

    const Finished finished = runProgram(command, args, env.processEnvironment());
    qInfo("%s", qPrintable(finished.errors.trimmed()));
    QCOMPARE(finished.exitCode, 1);
    QVERIFY2(finished.errors.contains(path) && finished.errors.contains("cannot be used"),
             qPrintable(finished.errors));
    QCOMPARE(finished.errors.count('\n'), 1);
    QVERIFY(!QFile::exists(log));  // no tool started
    if (kind.startsWith("full disk")) {
        QCOMPARE(readFile(env.home() + "/after"), readFile(env.home() + "/before"));
    } else {
        // The store, and everything else of the user's, is as it was, byte for byte.
        QMap<QString, QByteArray> after = snapshot(env.home());
        for (const QString& lock : after.keys())
            if (lock.endsWith(".lock")) after.remove(lock);
        QCOMPARE(after, before);
    }
    QCOMPARE(readFile(userFile), QByteArray("the user's own file"));
}

void TestStoreUnderFaults::emptyFileBecomesTheStore_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("Tidewick") << "Tidewick";
    QTest::newRow("TidewickConfig") << "TidewickConfig";
}

void TestStoreUnderFaults::emptyFileBecomesTheStore() {
    // `sqlite3 settings.sqlite3 "select 1"` on a missing store leaves an
    // empty file that anyone may read.
    QFETCH(QString, program);
    TempEnvironment env;
    const QString log = env.home() + "/tools.log";
    env.installTool("WINDOWS/SCANDSKW.EXE", "echo scan >> '" + log + "'");
    env.installTool("WINDOWS/DEFRAG.EXE", "echo defrag >> '" + log + "'");
    const QString path = env.storePath();
    QVERIFY(writeFile(path, ""));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    const bool runner = program == "Tidewick";
    const Finished finished = runProgram(TIDEWICK_BIN_DIR "/" + program, {}, env.processEnvironment(),
                                         runner ? QString() : configLock(env));
    QVERIFY2(finished.exitCode == 0 && !finished.errors.contains("cannot be used"), qPrintable(finished.errors));
    QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(headerSaysWal(path));
    QCOMPARE(integrityOf(path), QString("ok"));
    if (runner) {
        QCOMPARE(readFile(log), QByteArray("scan\ndefrag\n"));
        QCOMPARE(SettingsStore(path).Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString("1"));
    }
}

void TestStoreUnderFaults::rollbackJournalWrittenAtTheStart() {
    // A store made by the sqlite3 shell keeps its rollback journal; another
    // program is writing to it for 0.3 s when the runner starts.
    TempEnvironment env;
    const QString log = env.home() + "/tools.log";
    env.installTool("WINDOWS/SCANDSKW.EXE", "echo scan >> '" + log + "'");
    env.installTool("WINDOWS/DEFRAG.EXE", "echo defrag >> '" + log + "'");
    const QString path = env.storePath();
    QVERIFY(QDir().mkpath(env.configHome() + "/Tidewick"));
    QCOMPARE(QProcess::execute("sqlite3", {path, "CREATE TABLE settings (app TEXT NOT NULL COLLATE NOCASE, "
                                                 "section TEXT NOT NULL COLLATE NOCASE, "
                                                 "key TEXT NOT NULL COLLATE NOCASE, value TEXT NOT NULL, "
                                                 "PRIMARY KEY (app, section, key));"
                                                 "INSERT INTO settings VALUES ('Tidewick', 'Properties', "
                                                 "'Computer Voice', 'OFF'), ('Tidewick', 'Properties', "
                                                 "'TimesRan', '4');"}),
             0);
    QVERIFY(!headerSaysWal(path));
    QProcess holder;
    holder.start("/usr/bin/python3", {"-c",
                                      "import sqlite3, sys, time\n"
                                      "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                      "db.execute('BEGIN IMMEDIATE')\n"
                                      "db.execute(\"INSERT INTO settings VALUES ('Other', 'Properties', 'Key', 'v')\")\n"
                                      "print('held', flush=True)\n"
                                      "time.sleep(0.3)\n"
                                      "db.execute('COMMIT')\n",
                                      path});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    const Finished runner = runProgram(Runner, {}, env.processEnvironment());
    QVERIFY2(runner.exitCode == 0 && !runner.errors.contains("cannot be used"), qPrintable(runner.errors));
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(holder.exitCode(), 0);
    QCOMPARE(readFile(log), QByteArray("scan\ndefrag\n"));
    SettingsStore store(path);
    QCOMPARE(store.Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString("5"));
    QCOMPARE(store.Settings_Get("Other", "Properties", "Key", ""), QString("v"));
    QVERIFY(headerSaysWal(path));
    QCOMPARE(integrityOf(path), QString("ok"));
}

QTEST_GUILESS_MAIN(TestStoreUnderFaults)
#include "test_store_under_faults.moc"
