#pragma once

// Running something as another user in a test.
//
// A test that runs a program as another user (nobody, uid 65534) must give
// that user everything it touches in a folder it can reach. The build tree is
// no such folder: a checkout may lie in a folder others cannot enter (a Debian
// home folder is 0700, so is `mktemp -d`), and then the other user can neither
// start a program from it nor load the module next to it ("cannot open shared
// object file: Permission denied").
//
// An OtherUserStage is a folder of the test's own for what the other user
// needs: world-readable (0755), below a folder every user can enter (the
// temporary folder, or /tmp or /var/tmp when TMPDIR is private), and removed
// with the object. Copy into it what that user runs; never hand it a path
// into the build tree.
//
//     OtherUserStage stage;
//     QVERIFY(stage.ready());
//     const QString engine = stage.stageProgram("tidewick-disks");
//     process.start("setpriv", asOtherUser(engine, {"scandskw", "/A", "/N"}));
//
// A program that looks for files next to itself (the stand-ins find the
// engine and their window module in their own folder) gets them staged
// beside it with stageProgram(); stageDriveFolder() stages the stand-ins as
// the runner's DOS paths reach them.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

// The other user: nobody.
constexpr uid_t OtherUserId = 65534;
constexpr gid_t OtherGroupId = 65534;

class OtherUserStage {
public:
    OtherUserStage();

    bool ready() const { return ready_; }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.path() + '/' + name; }

    // Copies `source`, links followed, into the stage as `name` (by default
    // its own file name): mode 0755 when it is executable, 0644 otherwise.
    // Gives the copy's path; empty when it could not be made.
    QString stage(const QString& source, const QString& name = QString());
    // A program or module of the build's program folder (bin/).
    QString stageProgram(const QString& name);
    // Writes `content` into the stage as `name`, mode 0755 when `executable`.
    QString stageText(const QString& name, const QByteArray& content, bool executable);
    // Lets the other user make files in the stage too (a log, a report).
    bool letOthersWrite();
    // The build's drive folder, as the runner's command lines reach the
    // stand-ins, for the other user: copies of both stand-ins with their
    // window module and notification program, linked from
    // share/Tidewick/drives/c/windows/{scandskw,defrag}.exe in the stage.
    // Gives that share folder (for XDG_DATA_DIRS); empty on failure.
    QString stageDriveFolder();

private:
    QTemporaryDir dir_;
    bool ready_ = false;
};

// The folder below which stages are made: one that every user can enter.
QString reachableTemporaryFolder();

// The arguments of `setpriv` that run `program` with `arguments` as the other
// user, without root's groups: process.start("setpriv", asOtherUser(...)).
QStringList asOtherUser(const QString& program, const QStringList& arguments = {});
