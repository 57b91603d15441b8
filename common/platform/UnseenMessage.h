#pragma once

#include "../Services.h"

#include <QString>

#include <cstdio>

// A message box that nobody could see: its text goes to standard error and it
// gives UnseenAnswer, which is neither OK nor Yes nor No, since nobody chose.
// Inline, as both the runner and its desktop module answer so.
constexpr int UnseenAnswer = 0;  // as a message box that could not be shown has always answered

inline int answerUnseenMessage(const QString& text, const QString& caption) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    return UnseenAnswer;
}
