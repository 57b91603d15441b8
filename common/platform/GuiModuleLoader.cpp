#include "GuiModule.h"

#include <QFile>

#include <dlfcn.h>

const GuiModule* loadGuiModule(const QString& folder, QString& error) {
    static const GuiModule* module = nullptr;
    static QString loadError;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const QByteArray path = QFile::encodeName(folder + '/' + GuiModuleFile);
        if (void* handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL)) {
            using Entry = const GuiModule* (*)();
            if (auto entry = reinterpret_cast<Entry>(::dlsym(handle, GuiModuleEntry))) module = entry();
        }
        if (!module) loadError = QString::fromLocal8Bit(::dlerror());
    }
    error = loadError;
    return module;
}
