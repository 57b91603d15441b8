// Fuzzes the DOS path resolver over a small drive folder with traps in it:
// folder links that point outside, a folder, a file without the run bit, and
// program links that lead outside as an installed tool's do. Whatever the
// path, a result lies in that drive folder, reached through folders inside
// it, and is (or leads to) an executable regular file.
#include "platform/DosPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QTemporaryDir* root = nullptr;

void makeFile(const QString& path, bool executable) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) std::abort();
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    root = new QTemporaryDir;
    const QString base = root->path();
    const QString c = base + "/Tidewick/drives/c";
    makeFile(c + "/WINDOWS/DEFRAG.EXE", true);
    makeFile(c + "/windows/scandskw.exe", true);
    makeFile(c + "/windows/notes.txt", false);
    makeFile(base + "/secret.exe", true);
    makeFile(base + "/Tidewick/drives/d/tool.exe", true);
    QDir().mkpath(c + "/windows/folder.exe");
    QFile::link(base + "/secret.exe", c + "/windows/out.exe");
    QFile::link(base, c + "/up");
    QFile::link("/bin/sh", c + "/sh.exe");
    QFile::link(c + "/WINDOWS/DEFRAG.EXE", c + "/inner.exe");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString dosPath = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString found = resolveDosProgram(dosPath, {root->path()});
    if (found.isEmpty()) return 0;
    const QString folder = QFileInfo(QFileInfo(found).absolutePath()).canonicalFilePath();
    const QString drive = QFileInfo(root->path() + "/Tidewick/drives/" + dosPath.left(1).toLower()).canonicalFilePath();
    struct stat st {};
    if (drive.isEmpty() || (folder != drive && !folder.startsWith(drive + '/'))) std::abort();
    const QByteArray native = QFile::encodeName(found);
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(native.constData(), X_OK) != 0)
        std::abort();
    return 0;
}
