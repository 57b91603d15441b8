#pragma once

// Where the engine's lines go: stdout, and with --report also a file, each
// line flushed as it is written so that a reader tailing the file sees the run
// as it goes. Progress events only with --progress.

#include <string>

namespace disks {

class Report {
public:
    Report(bool progress, bool details) : progress_(progress), details_(details) {}
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Creates (0644) or truncates the report file; false with the reason in `error`.
    bool openFile(const std::string& path, std::string& error);

    void line(const std::string& text);    // a report line
    void detail(const std::string& text);  // a tool's own line, only with details
    void event(const std::string& text);   // a progress event, only with --progress
    // The report file's last line, "@exit N".
    void finish(int exitCode);

private:
    void write(const std::string& text, bool toStdout);
    bool progress_, details_;
    int fileFd_ = -1;
};

}  // namespace disks
