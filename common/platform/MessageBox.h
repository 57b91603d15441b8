#pragma once

#include <QString>

// A modal message box: buttons 0 (OK) or 260 (Yes and No, No the default).
// Gives 1 for OK, 6 for Yes, 7 for No. Where nobody could see it (no display
// could be reached) it gives 0, no answer, at once, and its text goes to
// standard error. Needs a QApplication.
// Its text is shown as plain text, whatever it holds: a script's words or a
// path are never read as markup.
int showMessageBox(const QString& text, int buttons, const QString& caption, bool answerUnseen);

// A modal error box with OK, its text as plain text.
void showErrorBox(const QString& text, const QString& caption);

// True when windows cannot be seen on this platform.
bool windowsAreUnseen();

// The mouse pointer of all the program's windows: busy or normal, a state
// rather than a stack.
void applyBusyPointer(bool busy);
