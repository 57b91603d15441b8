#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

struct sqlite3;

// A store that cannot be opened, read or written. The message names the file
// and the reason, ready to be shown to the user.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-user settings store: text values under (application, section, key),
// names matched without regard to letter case, values kept exactly as written.
// Every save is one committed transaction, visible to every other process once
// the call has returned.
class SettingsStore {
public:
    // Opens the store at `path`, making it when no file or an empty one is
    // there: the folder 0700, the file 0600. A file that is not a settings
    // store is left untouched and reported with StoreError.
    explicit SettingsStore(const QString& path);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QString Settings_Get(const QString& app, const QString& section, const QString& key,
                         const QString& defaultValue);
    void Settings_Save(const QString& app, const QString& section, const QString& key,
                       const QString& value);

    const QString& path() const { return path_; }

    // ${XDG_CONFIG_HOME:-$HOME/.config}/Tidewick/settings.sqlite3
    static QString defaultPath();

private:
    [[noreturn]] void fail(const QString& what) const;
    QString databaseError() const;
    void createFreshStore();
    static QString putIntoPlace(const QByteArray& temp, const QByteArray& path);
    void makeFilePrivate();
    void createSchemaInEmptyFile();
    void checkSchema();
    void switchToWal();
    void checkWritable();

    struct Closer {
        void operator()(sqlite3* db) const;
    };
    QString path_;
    // The store still uses another program's rollback journal.
    bool walPending_ = false;
    // Closed also when the constructor gives up half way.
    std::unique_ptr<sqlite3, Closer> db_;
};
