/*
 * Splits the line into words, runs the first, once resolved to a program, with the rest as
 * arguments; an empty line or unresolved program gives nothing.
 */
#include "ExecCmd.h"

#include "platform/CommandLine.h"
#include "platform/DosPath.h"
#include "platform/ProcessSpawn.h"

std::optional<int> runCommandLine(const QString& commandLine, const QStringList& dataRoots) {
    const QStringList words = splitCommandLine(commandLine);
    if (words.isEmpty()) return std::nullopt;
    const QString program = resolveDosProgram(words.first(), dataRoots);
    if (program.isEmpty()) return std::nullopt;
    return spawnAndWait(program, words.mid(1));
}
