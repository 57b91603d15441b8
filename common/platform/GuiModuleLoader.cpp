/*
 * Keeps the first load's table or error; later calls ignore their folder.
 */
#include "GuiModule.h"

#include "ModuleLoader.h"

const GuiModule* loadGuiModule(const QString& folder, QString& error) {
    // Declared before module, whose initialiser writes to it.
    static QString loadError;
    static const GuiModule* module = loadModule<GuiModule>(folder, GuiModuleFile, GuiModuleEntry, loadError);
    error = loadError;
    return module;
}
