#include "SettingsStore.h"

#include "platform/XdgPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int BusyTimeoutMs = 10000;
// Room for a few write transactions in the write-ahead log.
constexpr qint64 MinimumFreeBytes = 64 * 1024;

constexpr const char* SchemaSql =
    "CREATE TABLE IF NOT EXISTS settings ("
    "  app     TEXT NOT NULL COLLATE NOCASE,"
    "  section TEXT NOT NULL COLLATE NOCASE,"
    "  key     TEXT NOT NULL COLLATE NOCASE,"
    "  value   TEXT NOT NULL,"
    "  PRIMARY KEY (app, section, key)"
    ");";

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// RAII for one prepared statement.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    void bind(int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(stmt_); }
    QString column(int index) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        return QString::fromUtf8(text, sqlite3_column_bytes(stmt_, index));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

}  // namespace

QString SettingsStore::defaultPath() { return XdgPaths::configHome() + "/Tidewick/settings.sqlite3"; }

SettingsStore::SettingsStore(const QString& path) : path_(path) {
    if (const QString err = XdgPaths::makePrivateFolder(QFileInfo(path).absolutePath()); !err.isEmpty())
        fail("its folder could not be created: " + err);
    if (QFileInfo(path).isDir()) fail("it is a folder, not a file");
    // A file its owner made read-only is kept as it is, even by root.
    if (QFileInfo::exists(path) && !(QFileInfo(path).permissions() & QFileDevice::WriteOwner))
        fail("it is read-only");
    if (!QFileInfo::exists(path)) createFreshStore();
    // An empty file (what the sqlite3 shell leaves when asked about a missing
    // store, or a store made where files cannot be linked) holds nothing that
    // could be lost: it becomes the store.
    const bool empty = QFileInfo::exists(path) && QFileInfo(path).size() == 0;
    if (empty) makeFilePrivate();

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    db_.reset(db);
    if (rc != SQLITE_OK) fail(QString::fromUtf8(sqlite3_errstr(rc)));
    sqlite3_busy_timeout(db_.get(), BusyTimeoutMs);
    if (sqlite3_db_readonly(db_.get(), "main") == 1) fail("it cannot be written (it is read-only)");
    if (empty) createSchemaInEmptyFile();
    checkSchema();
    // Nothing of the store goes to a temporary file in a shared folder.
    if (sqlite3_exec(db_.get(), "PRAGMA synchronous = FULL; PRAGMA temp_store = MEMORY", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        fail(QString());
    switchToWal();
    checkWritable();
}

void SettingsStore::switchToWal() {
    // A store made by another tool may still use a rollback journal. The
    // switch needs the file to itself, and SQLite gives up at once, without
    // the busy timeout, while another program is writing to it. The rollback
    // journal serves meanwhile (the busy timeout works there too); the switch
    // is tried again before each write.
    walPending_ = true;
    switch (sqlite3_exec(db_.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr)) {
    case SQLITE_OK: walPending_ = false; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: break;
    default: fail(QString());
    }
}

void SettingsStore::checkWritable() {
    // A store on a full disk is found out now, before the program acts on
    // what it read, rather than at its first write.
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(QFileInfo(path_).absolutePath()).constData(), &disk) == 0 &&
        qint64(disk.f_bavail) * qint64(disk.f_frsize) < MinimumFreeBytes)
        fail("there is no space left on its disk");
}

void SettingsStore::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

QString SettingsStore::databaseError() const {
    QString reason = QString::fromUtf8(sqlite3_errmsg(db_.get()));
    if (const int systemError = sqlite3_system_errno(db_.get()); systemError != 0)
        reason += ": " + QString::fromLocal8Bit(std::strerror(systemError));
    return reason;
}

void SettingsStore::fail(const QString& what) const {
    QString reason = what;
    if (reason.isEmpty() && db_) reason = databaseError();
    throw StoreError(QString("The settings file %1 cannot be used: %2.").arg(path_, reason).toStdString());
}

void SettingsStore::createFreshStore() {
    // The store is made complete under a private temporary name and then put
    // into place without replacing anything, so the settings file never exists
    // half made, and a store that another process made meanwhile is kept.
    const QString temp = path_ + QString(".new-%1").arg(::getpid());
    const QByteArray nativeTemp = QFile::encodeName(temp);
    const QByteArray nativePath = QFile::encodeName(path_);
    ::unlink(nativeTemp.constData());
    const int fd = ::open(nativeTemp.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("it could not be created: " + systemError());
    ::close(fd);

    sqlite3* fresh = nullptr;
    QString reason;
    if (sqlite3_open_v2(nativeTemp.constData(), &fresh, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(fresh, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(fresh, SchemaSql, nullptr, nullptr, nullptr) != SQLITE_OK)
        reason = QString::fromUtf8(sqlite3_errmsg(fresh));
    sqlite3_close_v2(fresh);
    if (reason.isEmpty()) reason = putIntoPlace(nativeTemp, nativePath);
    ::unlink(nativeTemp.constData());
    if (!reason.isEmpty()) fail("it could not be created: " + reason);
}

QString SettingsStore::putIntoPlace(const QByteArray& temp, const QByteArray& path) {
    // link() and renameat2(RENAME_NOREPLACE) never replace a file that is
    // there. Where neither works (vfat and exFAT have no hard links; some
    // network filesystems know no rename flags), the file is created
    // exclusively and left empty: an empty store is made a store in place, in
    // one transaction, by whichever process opens it first.
    if (::link(temp.constData(), path.constData()) == 0 || errno == EEXIST) return QString();
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) == 0 || errno == EEXIST)
        return QString();
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return systemError();
    if (fd >= 0) ::close(fd);
    return QString();
}

void SettingsStore::makeFilePrivate() {
    // Done before SQLite opens the file: its log files take the file's mode.
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;  // SQLite's own opening tells why
    const int rc = ::fchmod(fd, 0600);
    const QString reason = rc == 0 ? QString() : systemError();
    ::close(fd);
    if (rc != 0) fail("it could not be made private: " + reason);
}

void SettingsStore::createSchemaInEmptyFile() {
    // Another process may have made the store meanwhile, or begun to: the
    // transaction waits for it, and a file that holds anything by then is
    // left to the schema check like any other.
    if (sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) fail(QString());
    bool stillEmpty = false;
    {
        Statement objects(db_.get(), "SELECT count(*) FROM sqlite_master");
        if (objects.ok() && objects.step() == SQLITE_ROW) stillEmpty = objects.column(0) == "0";
    }
    if (stillEmpty && sqlite3_exec(db_.get(), SchemaSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString reason = databaseError();
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        fail(reason);
    }
    if (sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail(QString());
}

void SettingsStore::checkSchema() {
    // Only read here: a file of someone else's schema, or one that is no
    // database at all, must be left exactly as it is.
    QStringList columns;
    Statement info(db_.get(), "SELECT lower(name) FROM pragma_table_info('settings')");
    int rc = SQLITE_ERROR;
    if (info.ok())
        while ((rc = info.step()) == SQLITE_ROW) columns << info.column(0);
    if (rc != SQLITE_DONE)
        fail(sqlite3_errcode(db_.get()) == SQLITE_NOTADB ? QString("it is not a settings database")
                                                         : "it cannot be read (" + databaseError() + ")");
    if (columns != QStringList{"app", "section", "key", "value"})
        fail("it does not hold Tidewick settings");
}

QString SettingsStore::Settings_Get(const QString& app, const QString& section, const QString& key,
                                    const QString& defaultValue) {
    Statement get(db_.get(), "SELECT value FROM settings WHERE app = ?1 AND section = ?2 AND key = ?3");
    if (!get.ok()) fail(QString());
    get.bind(1, app);
    get.bind(2, section);
    get.bind(3, key);
    switch (get.step()) {
    case SQLITE_ROW: return get.column(0);
    case SQLITE_DONE: return defaultValue;
    default: fail(QString());
    }
}

void SettingsStore::Settings_Save(const QString& app, const QString& section, const QString& key,
                                  const QString& value) {
    // The first spelling of a name stays stored; later writes in other letter
    // case reach the same entry through the NOCASE key.
    Statement save(db_.get(),
                   "INSERT INTO settings (app, section, key, value) VALUES (?1, ?2, ?3, ?4) "
                   "ON CONFLICT (app, section, key) DO UPDATE SET value = excluded.value");
    if (!save.ok()) fail(QString());
    if (walPending_ && sqlite3_exec(db_.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) == SQLITE_OK)
        walPending_ = false;
    save.bind(1, app);
    save.bind(2, section);
    save.bind(3, key);
    save.bind(4, value);
    if (save.step() != SQLITE_DONE) fail(QString());
}
