#include "InstanceLock.h"

#include "XdgPaths.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

// Beside the store, whatever XDG_RUNTIME_DIR says: a runner started at login
// and one started by cron or at, which has no runtime folder, must see each
// other.
QString InstanceLock::lockFolder() { return XdgPaths::configHome() + "/Tidewick"; }

bool InstanceLock::heldElsewhere() {
    if (checked_) return heldElsewhere_;
    checked_ = true;
    const QString folder = lockFolder();
    XdgPaths::makePrivateFolder(folder);
    const QByteArray path = QFile::encodeName(folder + '/' + programName_ + ".lock");
    fd_.reset(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // A lock that cannot even be opened must not keep the program from its work.
    if (!fd_) return heldElsewhere_ = false;
    int rc;
    while ((rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    heldElsewhere_ = rc != 0 && errno == EWOULDBLOCK;
    return heldElsewhere_;
}
