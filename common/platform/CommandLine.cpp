/*
 * Splits in one pass with two flags, inside quotes and inside a word; a quote left open runs to
 * the end.
 */
#include "CommandLine.h"

QStringList splitCommandLine(const QString& commandLine) {
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (const QChar c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;  // "" stands for an empty word
        } else if (!quoted && (c == ' ' || c == '\t')) {
            // Further blanks in a run add nothing, as inWord is already false.
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words << word;
    return words;
}
