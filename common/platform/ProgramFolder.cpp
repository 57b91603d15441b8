/*
 * Finds the running program's folder by resolving the link /proc/self/exe.
 */
#include "ProgramFolder.h"

#include <QFileInfo>

QString programFolder() { return QFileInfo("/proc/self/exe").canonicalPath(); }
