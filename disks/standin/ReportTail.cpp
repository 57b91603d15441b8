/*
 * Recognises a new report by comparing the file with a snapshot, then reads it piecemeal.
 * remember() must run before the job starts; each poll() reopens the path, and once fresh_ is set
 * it stays set. Bytes from offset_ onward go through splitter_, whose remainder finish() collects.
 */
#include "standin/ReportTail.h"

#include "base/FileDescriptor.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

ReportTail::Seen ReportTail::look(const QString& path) {
    Seen seen;
    struct stat st {};
    // A missing file leaves exists false, so whatever regular file appears later counts as fresh.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return seen;
    seen.exists = true;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = st.st_size;
    seen.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return seen;
}

void ReportTail::remember() { before_ = look(path_); }

QList<QByteArray> ReportTail::poll() {
    // O_NONBLOCK keeps a FIFO at this path from hanging the open; the S_ISREG test then skips it.
    const disks::UniqueFd file(::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return {};
    const int fd = file.get();
    QList<QByteArray> lines;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const qint64 modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // The engine truncates the file when it begins, which changes its
        // time even when the old run's file was the same size.
        if (!fresh_ && (!before_.exists || st.st_dev != before_.device || st.st_ino != before_.inode ||
                        modifiedNs != before_.modifiedNs || st.st_size < before_.size)) {
            fresh_ = true;
            offset_ = 0;
        }
        if (fresh_) {
            // Replacement or truncation restarts at byte 0 and clears the splitter, lest old text
            // join new.
            if (st.st_dev != device_ || st.st_ino != inode_ || st.st_size < offset_) {
                device_ = st.st_dev;
                inode_ = st.st_ino;
                offset_ = 0;
                splitter_.clear();
            }
            char buffer[65536];
            for (;;) {
                // At the end or on an error offset_ stays put, so the next poll resumes there.
                const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset_);
                if (n <= 0) break;
                offset_ += n;
                lines += splitter_.add(QByteArray(buffer, int(n)));
            }
        }
    }
    return lines;
}

QList<QByteArray> ReportTail::finish() {
    QList<QByteArray> lines = poll();
    if (fresh_) lines += splitter_.finish();
    return lines;
}

}  // namespace standin
