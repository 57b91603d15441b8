#pragma once

#include "standin/EngineLine.h"

#include <QString>

#include <sys/types.h>

namespace standin {

// Follows the report file that the service's engine writes. The file of the
// last run stays in /run/tidewick between runs, so it is read only once it has
// changed since the job was asked for: an old "@exit 0" must never pass for
// the outcome of a run that did not take place.
class ReportTail {
public:
    explicit ReportTail(const QString& path) : path_(path) {}

    // Notes the file as it is before the job is started.
    void remember();
    // The complete lines written since the last call, once the file is this job's.
    QList<QByteArray> poll();
    // At the job's end: the rest, a last line without its newline included.
    QList<QByteArray> finish();
    // Whether the file was written during this job.
    bool fresh() const { return fresh_; }

private:
    struct Seen {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNs = 0;
    };
    static Seen look(const QString& path);

    QString path_;
    Seen before_;
    bool fresh_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t offset_ = 0;
    LineSplitter splitter_;
};

}  // namespace standin
