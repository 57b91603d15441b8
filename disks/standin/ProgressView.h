#pragma once

#include <QString>

#include <functional>

namespace standin {

// Where a stand-in shows how its job goes: a small window when there is a
// display, stderr when there is none. Both are fed the engine's events and
// report lines as they arrive.
class ProgressView {
public:
    virtual ~ProgressView() = default;

    // Step `index` of `count` begins; `target` is escaped as the engine writes it.
    virtual void stepBegins(int index, int count, const QString& step, const QString& target) = 0;
    // The tool's percentage for the step in hand, 0..100.
    virtual void percent(double value) = 0;
    // The step in hand gives no percentage.
    virtual void busy() = 0;
    // A defragmentation has done `done` of its `total` files.
    virtual void files(int done, int total) { (void)done, (void)total; }
    // A step of the filesystem `target` (escaped as stepBegins has it) found
    // something: `words` say what, for its row, which no later line of it overwrites.
    virtual void finding(const QString& target, const QString& words) { (void)target, (void)words; }
    // A report or detail line as printed on stdout.
    virtual void reportLine(const QString& line) = 0;
    // A stop was asked for; the job is being ended.
    virtual void stopping() = 0;
    // The job has ended with `exitCode`; `outcome` says in words what went
    // wrong, empty when all went well. Gives true when the view stays until
    // its user closes it, and then calls `closed`; false when it has gone.
    virtual bool finished(int exitCode, const QString& outcome, std::function<void()> closed) = 0;
};

}  // namespace standin
