#include "wire/Report.h"

#include "base/FileDescriptor.h"
#include "wire/Complain.h"
#include "wire/LineProtocol.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disks {

Result<void> Report::openFile(const std::string& path) {
    // Not through a link: the report file's folder may be one others can write to.
    fileFd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fileFd_) return failureFromErrno("cannot write the report file " + path);
    // 0644 whatever the umask or the mode of a file that was there, so that
    // the stand-in of the user who asked reads it. Root's fchmod of a file
    // root has just opened for writing does not fail short of a read-only
    // filesystem, which the open would have refused already.
    ::fchmod(fileFd_.get(), 0644);
    return {};
}

void Report::toFile(const std::string& text) {
    if (writeAll(fileFd_.get(), text) || fileFailed_) return;
    // Said once, on stderr: the run goes on, and its lines still reach stdout.
    fileFailed_ = true;
    complain(failureFromErrno("the report file cannot be written").message());
}

void Report::write(const std::string& text, bool toStdout, bool always) {
    const std::string withNewline = text + "\n";
    // A reader of stdout that went away leaves no one to tell: the run goes on
    // (SIGPIPE is ignored for that) and its report file still gets its lines.
    if (toStdout) (void)writeAll(STDOUT_FILENO, withNewline);
    if (!fileFd_) return;
    if (!always && (fileFull_ || fileBytes_ + withNewline.size() > kReportFileLimit)) {
        if (!fileFull_) toFile("@full the report file holds no more lines; the summary follows\n");
        fileFull_ = true;
        return;
    }
    toFile(withNewline);
    fileBytes_ += withNewline.size();
}

void Report::line(const std::string& text) { write(text, true, text.rfind("Summary: ", 0) == 0); }

void Report::detail(const std::string& text) {
    // Nothing is left to tell a failed write to stderr to.
    if (details_) (void)writeAll(STDERR_FILENO, detailLine(text) + "\n");
}

void Report::event(const std::string& text) {
    if (progress_) write(text, true);
}

void Report::finding(const std::string& text) {
    if (progress_) write(text, true, true);
}

void Report::refusal(const std::string& text) {
    complain(text);
    // The report file gets it too, for a stderr no one reads.
    write("tidewick-disks: " + oneLine(text), false);
}

void Report::finish(int exitCode) {
    if (fileFd_) {
        toFile(eventExit(exitCode) + "\n");
        // The file's reader is a stand-in on this machine, which reads it from
        // the page cache: a flush that fails loses it nothing.
        ::fsync(fileFd_.get());
    }
}

}  // namespace disks
