#include "DosPath.h"

#include "NoCaseLookup.h"
#include "XdgPaths.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isStartable(const QString& path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), X_OK) == 0;
}

// True when `folder`, with every link followed, is `top` or lies inside it.
bool isWithin(const QString& folder, const QString& top) {
    const QString realTop = QFileInfo(top).canonicalFilePath();
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    return !realTop.isEmpty() && (realFolder == realTop || realFolder.startsWith(realTop + '/'));
}

// The folders on the way must stay inside the drive folder, links or not, so
// that no component of the DOS path leads out of it. The program itself may be
// a link to anywhere: that is how a tool is installed in a drive folder.
QString resolveUnder(const QString& driveFolder, const QStringList& components) {
    QString path = driveFolder;
    for (const QString& component : components) {
        if (!isWithin(path, driveFolder)) return QString();
        path = findNoCase(path, component);
        if (path.isEmpty()) return QString();
    }
    return isStartable(path) ? path : QString();
}

}  // namespace

QStringList defaultDataRoots() { return QStringList{XdgPaths::dataHome()} + XdgPaths::dataDirs(); }

QString resolveDosProgram(const QString& dosPath, const QStringList& dataRoots) {
    if (dosPath.size() < 4 || !dosPath[0].isLetter() || dosPath[0].unicode() > 127 || dosPath[1] != ':' ||
        dosPath[2] != '\\')
        return QString();
    const QStringList components = dosPath.mid(3).split('\\');
    for (const QString& component : components)
        if (component.isEmpty() || component == "." || component == ".." || component.contains('/') ||
            component.contains(QChar(0)))
            return QString();

    const QString drive = dosPath.left(1).toLower();
    for (const QString& root : dataRoots) {
        const QString found = resolveUnder(root + "/Tidewick/drives/" + drive, components);
        if (!found.isEmpty()) return found;
    }
    return QString();
}
