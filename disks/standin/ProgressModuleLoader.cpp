/*
 * Opens the progress window's shared library at run time and returns the function table its entry
 * point gives.
 */
#include "standin/ProgressModule.h"

#include <QFile>

#include <dlfcn.h>

const ProgressModule* loadProgressModule(const QString& folder, QString& error) {
    const QByteArray path = QFile::encodeName(folder + '/' + ProgressModuleFile);
    // RTLD_NOW makes an unresolved symbol fail here, with a reason, not later at a call. The
    // handle stays open because the returned table's functions live in the module.
    void* handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    using Entry = const ProgressModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, ProgressModuleEntry));
    if (!entry) {
        error = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    return entry();
}
