#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Starts `program` (a full path, never through a shell) with `arguments`,
// inheriting standard handles, environment and working directory; no other
// descriptor reaches it. Blocks in waitpid until it has ended.
// Gives its exit code (128 + the signal number when a signal ended it), or
// nothing when it could not be started.
std::optional<int> spawnAndWait(const QString& program, const QStringList& arguments);
