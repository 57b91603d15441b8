/*
 * Backs the services that need no desktop with a settings store opened on demand, an instance lock
 * and a few free functions. Both settings calls go through store(), and a StoreError from opening,
 * reading or writing ends in failOnStore(), which prints the text, lets the subclass report it and
 * exits.
 */
#include "CoreServices.h"

#include "../Module3.h"
#include "../SettingsStore.h"
#include "ProgramFolder.h"
#include "RestartRequest.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

// The lock is only named here; the first Prior_Instance_Running() takes it.
CoreServices::CoreServices(QString programName, QString title)
    : title_(std::move(title)), lock_(std::move(programName)) {}

// Defined here because deleting through the unique_ptr needs the complete SettingsStore, which the
// header only declares.
CoreServices::~CoreServices() = default;

SettingsStore& CoreServices::store() {
    // Opened at the first use, so that a start refused by the instance lock
    // never touches the store.
    if (!store_) {
        try {
            store_ = std::make_unique<SettingsStore>(SettingsStore::defaultPath());
        } catch (const StoreError& error) {
            failOnStore(error.what());
        }
    }
    return *store_;
}

// Writes to standard error before the virtual report, so the text is out even while a box waits
// for its answer. _Exit() runs no destructors and flushes no streams, hence the explicit flush.
void CoreServices::failOnStore(const char* what) {
    const QString text = QString::fromUtf8(what);
    std::fprintf(stderr, "%s: %s\n", qPrintable(title_), qPrintable(text));
    reportStoreFailure(text);
    std::fflush(nullptr);
    std::_Exit(1);
}

QString CoreServices::Settings_Get(const QString& app, const QString& section, const QString& key,
                                   const QString& defaultValue) {
    SettingsStore& settings = store();
    try {
        return settings.Settings_Get(app, section, key, defaultValue);
    } catch (const StoreError& error) {
        // No return value is needed after this, as failOnStore() never returns.
        failOnStore(error.what());
    }
}

void CoreServices::Settings_Save(const QString& app, const QString& section, const QString& key,
                                 const QString& value) {
    SettingsStore& settings = store();
    try {
        settings.Settings_Save(app, section, key, value);
    } catch (const StoreError& error) {
        failOnStore(error.what());
    }
}

// Later calls repeat the first answer, even if the other instance has ended since.
bool CoreServices::Prior_Instance_Running() { return lock_.heldElsewhere(); }

void CoreServices::endProgram() {
    // Ends at once: no close or unload handling of any window runs. Every
    // store write is already committed.
    std::fflush(nullptr);
    std::_Exit(0);
}

int CoreServices::ExecCmd(const QString&) { return -1; }

void CoreServices::Pause_Seconds(float seconds) {
    // Without an application object there are no events to process.
    Module3::Pause_Seconds(seconds, Module3::Timer, [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

void CoreServices::Error_Line(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(title_), text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void CoreServices::Request_Restart() { requestRestart(); }

qint64 CoreServices::Start_Program(const QString&, int, std::function<void()>) { return 0; }

QString CoreServices::Program_Folder() { return programFolder(); }
