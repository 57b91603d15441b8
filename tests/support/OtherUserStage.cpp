/*
 * Makes a temporary folder that another user can reach and fills it with copies, texts and links
 * whose modes are set explicitly. The constructor picks the parent folder and settles ready_,
 * without which nothing can be staged. stageDriveFolder() builds on stageProgram(), which goes
 * through stage(); a failure at any level comes back as an empty string.
 */
#include "OtherUserStage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

constexpr QFile::Permissions Readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
constexpr QFile::Permissions Executable = Readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

// Every folder from the root down to `folder` lets others pass.
bool othersCanEnter(const QString& folder) {
    // Links are resolved first, so the walk up checks the real folders; a folder that does not
    // exist gives an empty path.
    QString path = QDir(folder).canonicalPath();
    if (path.isEmpty()) return false;
    for (;;) {
        struct stat status {};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            !(status.st_mode & S_IXOTH))
            return false;
        if (path == "/") return true;
        // /var/tmp is followed by /var and then /, where the loop ends.
        path = QFileInfo(path).path();
    }
}

}  // namespace

QString reachableTemporaryFolder() {
    for (const QString& folder : {QDir::tempPath(), QString("/tmp"), QString("/var/tmp")})
        if (othersCanEnter(folder)) return folder;
    // With no candidate open to others, the constructor's own check fails and ready_ stays false.
    return QDir::tempPath();
}

OtherUserStage::OtherUserStage() : dir_(reachableTemporaryFolder() + "/tidewick-other-user-XXXXXX") {
    // QTemporaryDir makes its folder for the owner alone, so it must be opened before the check
    // can pass.
    ready_ = dir_.isValid() && QFile::setPermissions(dir_.path(), Executable) && othersCanEnter(dir_.path());
}

QString OtherUserStage::stage(const QString& source, const QString& name) {
    const QFileInfo original(source);
    const QString copy = filePath(name.isEmpty() ? original.fileName() : name);
    // QFile::copy does not overwrite, so an earlier copy of that name has to go first.
    QFile::remove(copy);
    // QFile::copy reads through a link, so the copy is the program itself.
    if (!ready_ || !original.exists() || !QFile::copy(original.canonicalFilePath(), copy)) return {};
    // The copy would otherwise keep the source's mode: a 0700 program becomes 0755 here.
    if (!QFile::setPermissions(copy, original.isExecutable() ? Executable : Readable)) return {};
    return copy;
}

QString OtherUserStage::stageProgram(const QString& name) { return stage(TIDEWICK_BIN_DIR + QString('/') + name); }

QString OtherUserStage::stageText(const QString& name, const QByteArray& content, bool executable) {
    const QString path = filePath(name);
    QFile file(path);
    if (!ready_ || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return {};
    // Closing writes out what is still buffered before the path is handed on.
    file.close();
    if (!QFile::setPermissions(path, executable ? Executable : Readable)) return {};
    return path;
}

bool OtherUserStage::letOthersWrite() {
    return ready_ && QFile::setPermissions(dir_.path(), Executable | QFile::WriteGroup | QFile::WriteOther);
}

QString OtherUserStage::stageDriveFolder() {
    // This folder lies five levels below the stage, so the five ".." in each link lead back to
    // where stageProgram() puts the copies.
    const QString windows = filePath("share/Tidewick/drives/c/windows");
    if (!ready_ || !QDir().mkpath(windows)) return {};
    for (const char* name : {"tidewick-scandskw", "tidewick-defrag", "tidewick-progress.so", "tidewick-notify"})
        if (stageProgram(name).isEmpty()) return {};
    // The umask can narrow what mkpath makes, so every level is opened by itself.
    for (const char* folder : {"share", "share/Tidewick", "share/Tidewick/drives", "share/Tidewick/drives/c",
                               "share/Tidewick/drives/c/windows"})
        if (!QFile::setPermissions(filePath(folder), Executable)) return {};
    // Relative links, as the build makes them: the stand-in finds its folder through them.
    for (const char* tool : {"scandskw", "defrag"})
        if (!QFile::link(QString("../../../../../tidewick-") + tool, windows + '/' + tool + ".exe")) return {};
    return filePath("share");
}

QStringList asOtherUser(const QString& program, const QStringList& arguments) {
    // The "--" ends setpriv's own options; whatever follows belongs to the program.
    return QStringList{"--reuid=" + QString::number(OtherUserId), "--regid=" + QString::number(OtherGroupId),
                       "--clear-groups", "--", program} +
           arguments;
}
