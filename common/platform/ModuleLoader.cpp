/*
 * Opens a shared object and looks up one symbol; the library is never closed, so the address stays
 * valid.
 */
#include "ModuleLoader.h"

#include <QFile>

#include <dlfcn.h>

void* moduleEntry(const QString& path, const char* entry, QString& error) {
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    void* address = handle ? ::dlsym(handle, entry) : nullptr;
    if (!address) error = QString::fromLocal8Bit(::dlerror());
    return address;
}
