#include "Form1.h"
#include "RunnerServices.h"

#include "platform/StandardHandles.h"

int main() {
    keepLoggingHarmless();
    // No application object here: the desktop module makes one when a
    // message box is due.
    RunnerServices services;
    Form1 form(services);
    form.Form_Load();
}
