#pragma once

// Where the engine's lines go: stdout, and with --report also a file, each
// line flushed as it is written so that a reader tailing the file sees the run
// as it goes. Progress events only with --progress. A tool's own lines may
// name files below a mount point, so they go to stderr only (the journal of
// a unit), never to stdout or the report file, which any user may read.
// The report file holds at most kReportFileLimit bytes: past that, one line
// says so and only the summary and the exit event are still written.

#include "base/FileDescriptor.h"
#include "base/Result.h"

#include <cstddef>
#include <string>

namespace disks {

inline constexpr std::size_t kReportFileLimit = 4 * 1024 * 1024;

class Report {
public:
    Report(bool progress, bool details) : progress_(progress), details_(details) {}
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Creates (0644) or truncates the report file.
    Result<void> openFile(const std::string& path);

    void line(const std::string& text);    // a report line
    void detail(const std::string& text);  // a tool's own line, only with details, to stderr
    void event(const std::string& text);   // a progress event, only with --progress
    // A finding event ("@finding ..."), only with --progress as the other
    // events; in the report file even past its limit, as the summary, for
    // the stand-ins are built from it.
    void finding(const std::string& text);
    // Why the run does nothing: on stderr through complain, and in the report
    // file, where the user whose stand-in started the service's unit reads it.
    void refusal(const std::string& text);
    // The report file's last line, "@exit N".
    void finish(int exitCode);

private:
    void write(const std::string& text, bool toStdout, bool always = false);
    void toFile(const std::string& text);
    bool progress_, details_;
    UniqueFd fileFd_;
    std::size_t fileBytes_ = 0;
    bool fileFull_ = false;
    bool fileFailed_ = false;  // a write to it failed, and that was said
};

}  // namespace disks
