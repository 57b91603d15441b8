#pragma once

#include "standin/ProgressView.h"
#include "platform/ModuleLoader.h"

#include <QString>

#include <functional>

namespace standin {

// The progress window lives in a module of its own: the windowing toolkit costs
// more than a run where nothing is due, and a run without a display never needs
// it. The stand-in loads the module only when there is a display.
struct ProgressModule {
    // Makes the program's application object with the windowing toolkit, named
    // `programName`. Gives false when no screen can be reached (the toolkit fell
    // back to drawing offscreen); the application object stays and is used
    // without a window.
    bool (*makeApplication)(const char* programName);
    // A window titled `title`; `listLines` adds the list of report lines. `stop`
    // is called when the user asks to stop the job.
    ProgressView* (*makeWindow)(const QString& title, bool listLines, std::function<void()> stop);
};

// The module's file, in the program folder.
constexpr const char* ProgressModuleFile = "tidewick-progress.so";
// The function the module exports.
constexpr const char* ProgressModuleEntry = "tidewick_progress_module_entry";

// Loads the module from `folder`. Gives nullptr, with the reason in `error`,
// when it cannot be loaded.
inline const ProgressModule* loadProgressModule(const QString& folder, QString& error) {
    return loadModule<ProgressModule>(folder, ProgressModuleFile, ProgressModuleEntry, error);
}

}  // namespace standin
