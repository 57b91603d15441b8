#pragma once

// A test's folder that goes also when the test is killed before its
// destructors run (by its time limit, a crash, an abort): a guardian process
// waits for the test's process to end, takes down what the folder holds and
// removes it. After a test that ended well it finds nothing left to do.

#include <QString>
#include <QTemporaryDir>

// Starts the guardian of `folder`. `takeDown`, when given, is shell text run
// first with "$2" the folder (the loop fixture unmounts and detaches there).
void guardFolder(const QString& folder, const QString& takeDown = QString());

// A QTemporaryDir with its guardian: for a folder too large to leave behind,
// such as millions of names in /dev/shm.
class GuardedTemporaryDir : public QTemporaryDir {
public:
    explicit GuardedTemporaryDir(const QString& templatePath) : QTemporaryDir(templatePath) {
        if (isValid()) guardFolder(path());
    }
};
