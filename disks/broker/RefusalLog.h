#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdio>

// The journal's record of refused requests, short whatever callers send: a
// caller's first refusal in a minute is written as it comes, the rest of
// that minute as one line with their count when the minute ends (or the
// broker does). At most kCallersWithLines callers get lines of their own in
// a minute; the refusals of any others are summed in one line.
class RefusalLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kCallersWithLines = 16;

    explicit RefusalLog(std::FILE* out = stderr, int windowMs = 60'000, QObject* parent = nullptr);
    ~RefusalLog() override;

    // `caller`: who is counted (its uid; one name for all callers the bus could not name);
    // `line`: what is written when it is the caller's first this minute.
    void refused(const QString& caller, const QString& line);
    // Writes the counts of the minute so far.
    void flush();

private:
    void write(const QString& line);

    std::FILE* out_;
    QTimer window_;
    QHash<QString, int> more_;  // the refusals after each caller's first this minute
    int others_ = 0;            // refusals of callers beyond kCallersWithLines
};
