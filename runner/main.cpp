#include "Form1.h"
#include "RunnerServices.h"

int main() {
    // No application object here: the desktop module makes one when a
    // message box is due.
    RunnerServices services;
    Form1 form(services);
    form.Form_Load();
}
