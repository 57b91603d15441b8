#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace standin {

// What a job found and where, read from the engine's report lines
// ("<target>: <step> problem found (<what>)", "... failed (<why>)"), so that
// the stand-in can tell its user when something is wrong.
class JobFindings {
public:
    struct Finding {
        QString target, step, text;
    };

    void reportLine(const QString& line);

    const QList<Finding>& problems() const { return problems_; }
    const QList<Finding>& failures() const { return failures_; }
    bool stopped() const { return stopped_; }

private:
    QList<Finding> problems_, failures_;
    bool stopped_ = false;
};

// A desktop notification in a user's words.
struct Notice {
    QString summary;  // "Tidewick found a problem on /home"
    QString body;     // what was found, and the next step
    bool critical = false;  // a problem: it stays until dismissed; a failure is normal
};

// The notice for a job's end: a problem found wins over a failed step; nothing
// when all went well, nothing was due or the job was stopped.
std::optional<Notice> noticeFor(const JobFindings& findings, bool check);

}  // namespace standin
