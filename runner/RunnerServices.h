#pragma once

#include "platform/DesktopServices.h"

// The runner's real services. A run started at login is otherwise invisible,
// so each step is also reported on standard error, one line each.
class RunnerServices : public DesktopServices {
public:
    RunnerServices();

    void Settings_Save(const QString& app, const QString& section, const QString& key,
                       const QString& value) override;
    void Play_Cue(const QString& fileName, bool wait) override;
    int ExecCmd(const QString& commandLine) override;
    void Request_Restart() override;
};
