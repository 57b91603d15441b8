/*
 * Builds the folder list in order of precedence and stops at the first match, so a user's cue
 * hides a system one of the same name.
 */
#include "CueLookup.h"

#include "NoCaseLookup.h"
#include "XdgPaths.h"

#include <QFileInfo>
#include <QStringList>

QString findCue(const QString& bareName, const QString& programFolder) {
    QStringList folders{XdgPaths::dataHome() + "/Tidewick/sounds", programFolder + "/sounds"};
    for (const QString& dir : XdgPaths::dataDirs()) folders << dir + "/Tidewick/sounds";
    for (const QString& folder : folders) {
        const QString found = findNoCase(folder, bareName);
        // A directory with the cue's name is passed over and the search goes on.
        if (!found.isEmpty() && QFileInfo(found).isFile()) return found;
    }
    return QString();
}
