#pragma once

#include "../Services.h"

#include <QString>

#include <cstdio>

// A message box that nobody could see: its text goes to standard error and
// it takes its default button, No for Yes and No (260), else OK. Inline, as
// both the runner and its desktop module answer so.
inline int answerUnseenMessage(const QString& text, int buttons, const QString& caption) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    return buttons == MessageButtons::YesNoDefaultNo ? MessageAnswer::No : MessageAnswer::Ok;
}
