#include "Form1.h"
#include "RunnerServices.h"
#include "Version.h"

#include "platform/StandardHandles.h"

#include <cstdio>
#include <sysexits.h>

int main(int argc, char**) {
    keepLoggingHarmless();
    // Every start performs a maintenance run, which as root maintains the
    // machine's disks: "Tidewick --help", typed to learn what it is, must do
    // nothing, and must not touch the store, the lock or any tool.
    if (argc > 1) {
        std::fprintf(stderr,
                     "usage: Tidewick (version %s) takes no arguments: each start performs one disk maintenance "
                     "run and ends; see man Tidewick\n",
                     TidewickVersion);
        return EX_USAGE;
    }
    // No application object here: the desktop module makes one when a
    // message box is due.
    RunnerServices services;
    Form1 form(services);
    form.Form_Load();
}
