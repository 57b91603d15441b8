#include "wire/Report.h"

#include "base/FileDescriptor.h"
#include "wire/LineProtocol.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

bool Report::openFile(const std::string& path, std::string& error) {
    // Not through a link: the report file's folder may be one others can write to.
    fileFd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fileFd_) {
        error = "cannot write the report file " + path + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fileFd_.get(), 0644);
    return true;
}

void Report::write(const std::string& text, bool toStdout, bool always) {
    const std::string withNewline = text + "\n";
    if (toStdout) writeAll(STDOUT_FILENO, withNewline);
    if (!fileFd_) return;
    if (!always && (fileFull_ || fileBytes_ + withNewline.size() > kReportFileLimit)) {
        if (!fileFull_) writeAll(fileFd_.get(), "@full the report file holds no more lines; the summary follows\n");
        fileFull_ = true;
        return;
    }
    writeAll(fileFd_.get(), withNewline);
    fileBytes_ += withNewline.size();
}

void Report::line(const std::string& text) { write(text, true, text.rfind("Summary: ", 0) == 0); }

void Report::detail(const std::string& text) {
    if (details_) writeAll(STDERR_FILENO, detailLine(text) + "\n");
}

void Report::event(const std::string& text) {
    if (progress_) write(text, true);
}

void Report::finding(const std::string& text) {
    if (progress_) write(text, true, true);
}

void Report::refusal(const std::string& text) {
    writeAll(STDERR_FILENO, text + "\n");
    write(text, false);
}

void Report::finish(int exitCode) {
    if (fileFd_) {
        writeAll(fileFd_.get(), eventExit(exitCode) + "\n");
        ::fsync(fileFd_.get());
    }
}

}  // namespace disks
