/*
 * Loads the desktop module at most once per process and keeps the outcome in statics: later calls
 * repeat the first table or error, whatever folder they pass.
 */
#include "DesktopModule.h"

#include <QFile>

#include <dlfcn.h>

const DesktopModule* loadDesktopModule(const QString& folder, QString& error) {
    static const DesktopModule* module = nullptr;
    static QString loadError;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const QByteArray path = QFile::encodeName(folder + '/' + DesktopModuleFile);
        // The handle is never closed, so the module's code and table stay mapped.
        if (void* handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL)) {
            using Entry = const DesktopModule* (*)();
            if (auto entry = reinterpret_cast<Entry>(::dlsym(handle, DesktopModuleEntry))) module = entry();
        }
        if (!module) loadError = QString::fromLocal8Bit(::dlerror());
    }
    error = loadError;
    return module;
}
