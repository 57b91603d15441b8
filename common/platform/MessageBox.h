#pragma once

#include <QString>

// A modal message box: buttons 0 (OK) or 260 (Yes and No, No the default).
// Gives 1 for OK, 6 for Yes, 7 for No. Where nobody could see it (no display
// could be reached) it gives 0, no answer, at once, and its text goes to
// standard error. Needs a QApplication.
int showMessageBox(const QString& text, int buttons, const QString& caption, bool answerUnseen);

// True when windows cannot be seen on this platform.
bool windowsAreUnseen();

// The mouse pointer of all the program's windows: busy or normal, a state
// rather than a stack.
void applyBusyPointer(bool busy);
