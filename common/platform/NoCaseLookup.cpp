/*
 * Tries the exact name first and lists the folder only when that fails.
 */
#include "NoCaseLookup.h"

#include <QDir>
#include <QFileInfo>

QString findNoCase(const QString& folder, const QString& name) {
    if (name.isEmpty() || name.contains('/')) return QString();
    const QString exact = folder + '/' + name;
    // exists() follows links, so a dangling link is found only through isSymLink().
    if (QFileInfo(exact).exists() || QFileInfo(exact).isSymLink()) return exact;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0) return folder + '/' + entry;
    return QString();
}
