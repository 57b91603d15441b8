#pragma once

#include <QString>

// A module is a shared object in the program folder that exports one
// function, `entry`, giving a table of the module's functions. The programs
// load theirs only when they need what it links (the windowing toolkit, the
// sound library), which costs more than a run that needs none of it.

// The address of `entry` in the module at `path`, loaded with its symbols kept
// to itself; nullptr, with the reason in `error`, when either is missing.
void* moduleEntry(const QString& path, const char* entry, QString& error);

// The table that the module `file` in `folder` gives through its `entry`;
// nullptr, with the reason in `error`, when it cannot be loaded.
template <class Module>
const Module* loadModule(const QString& folder, const char* file, const char* entry, QString& error) {
    using Entry = const Module* (*)();
    void* address = moduleEntry(folder + '/' + file, entry, error);
    return address ? reinterpret_cast<Entry>(address)() : nullptr;
}
