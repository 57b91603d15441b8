// Fuzzes the command-line splitter: whatever the line, no word keeps a quote,
// and a line without quotes splits exactly at its blanks.
#include "platform/CommandLine.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList words = splitCommandLine(line);
    for (const QString& word : words)
        if (word.contains('"')) std::abort();
    if (!line.contains('"')) {
        static const QRegularExpression blanks("[ \t]+");
        if (words != line.split(blanks, Qt::SkipEmptyParts)) std::abort();
    }
    return 0;
}
