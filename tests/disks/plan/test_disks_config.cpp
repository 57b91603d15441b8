// The disk tools' config file: what each line sets, which lines are refused
// with their file and line, and where the file is read from.
#include "plan/DisksConfig.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace disks;

namespace {

// A config as one short text, so that a table row can say what it expects.
QString describe(const Config& config) {
    // Parts come in a fixed order that the expected strings must follow. An empty list adds
    // nothing, so a config with no paths and default values gives exactly kDefaults.
    QStringList parts;
    parts << QString("auto=%1").arg(config.automatic ? "yes" : "no");
    // The brackets make blanks at either end of a path visible, which a bare path joined with
    // blanks would hide.
    for (const auto& path : config.include) parts << "include=[" + QString::fromStdString(path) + "]";
    for (const auto& path : config.includeRemovable)
        parts << "include-removable=[" + QString::fromStdString(path) + "]";
    for (const auto& path : config.exclude) parts << "exclude=[" + QString::fromStdString(path) + "]";
    for (const auto& treat : config.treatAs) {
        // Whatever is neither Ssd nor Hdd reads as virtual, so a further Medium value would need
        // its own word here to be told apart.
        const char* kind = treat.medium == Medium::Ssd ? "ssd" : treat.medium == Medium::Hdd ? "hdd" : "virtual";
        parts << "treat-as=[" + QString::fromStdString(treat.path) + "]" + kind;
    }
    parts << QString("mains-only=%1").arg(config.mainsOnly ? "yes" : "no");
    parts << QString("days=%1/%2/%3").arg(config.trimDays).arg(config.scrubDays).arg(config.balanceDays);
    // Written only when it differs from 7, so rows that leave the key alone need not mention it.
    // The rows with 30 and 0 show that the key is read.
    if (config.measureDays != 7) parts << QString("measure-days=%1").arg(config.measureDays);
    parts << QString("budget=%1").arg(config.budgetMinutes);
    // Either setting off its default brings out both: selftest-days = 7 with long gives
    // selftest=7/long, and long alone would give 30/long.
    if (config.selfTestDays != 30 || config.selfTestLong)
        parts << QString("selftest=%1/%2").arg(config.selfTestDays).arg(config.selfTestLong ? "long" : "short");
    // The line number kept in stateDirLine is not part of this text; unusableStateDirNamesItsLine
    // compares it by itself.
    parts << "state=" + QString::fromStdString(config.stateDir);
    return parts.join(' ');
}

// By leaving them out, this also says measure-days is 7 and the self-test is 30/short. A changed
// default has to be changed here, in describe's two conditions where it concerns them, and in the
// rows that spell the whole text out.
const QString kDefaults = "auto=yes mains-only=yes days=7/30/7 budget=10 state=/var/lib/tidewick";

}  // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to fill the
// table that the slot of the same name runs through once per row. Files are made in a temporary
// folder per test run, so no row sees what another left.
class TestDisksConfig : public QObject {
    Q_OBJECT
private slots:
    void goodLines_data();
    void goodLines();
    void badLinesNameFileAndLine_data();
    void badLinesNameFileAndLine();
    void missingFileGivesDefaults();
    void missingNamedFileIsAnError();
    void unreadableFileIsAnError();
    void stateDirUsable_data();
    void stateDirUsable();
    void stateDirOnReadOnlyFilesystem();
    void unusableStateDirNamesItsLine_data();
    void unusableStateDirNamesItsLine();
    void fileIsReadAndParsed();
    void overrideOnlyForRootStartedDirectly_data();
    void overrideOnlyForRootStartedDirectly();
};

// Each row gives a config text and what describe makes of the result. The whole config is
// compared, so a line that changes a setting it should not touch fails its row too.
void TestDisksConfig::goodLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << "" << kDefaults;
    // Covers a line of blanks alone and a comment after a tab: both count as nothing, not as a
    // line lacking its "=".
    QTest::newRow("comments and blank lines") << "# a comment\n\n   \n\t# indented comment\n" << kDefaults;
    // Each value equals its default, so the result must equal that of an empty text. The comments
    // after the values must be cut along with the blanks before them, or "yes" would not be read
    // as yes.
    QTest::newRow("the shipped example")
        << "auto = yes                  # choose the local filesystems by the gates\n"
           "mains-only = yes            # heavy steps only on mains power\n"
           "trim-days = 7\nscrub-days = 30\nbalance-days = 7\n"
           "measure-days = 7            # how often a files-only run measures fragmentation\n"
           "budget-minutes = 10         # time per heavy step in a check or files-only run\n"
           "selftest-days = 30          # how often a check asks each disk for its own self-test\n"
           "selftest = short            # short, or long (the drive's whole surface)\n"
           "state-dir = /var/lib/tidewick\n"
        << kDefaults;
    // The text ends without a line break, so the last line must count even when nothing closes it.
    QTest::newRow("selftest-days and the long self-test")
        << "selftest-days = 7\nselftest = long"
        << "auto=yes mains-only=yes days=7/30/7 budget=10 selftest=7/long state=/var/lib/tidewick";
    // Each value here differs from its default, so a dropped key would show: 1/0/14 against
    // 7/30/7, and budget 3 against 10. Include-removable, measure-days and the self-test keys have
    // rows of their own. The 0 for scrub-days is within the allowed range.
    QTest::newRow("every key")
        << "auto = no\ninclude = /mnt/a\nexclude = /home\ntreat-as = /dev/sdb hdd\nmains-only = no\n"
           "trim-days = 1\nscrub-days = 0\nbalance-days = 14\nbudget-minutes = 3\nstate-dir = /tmp/state\n"
        << "auto=no include=[/mnt/a] exclude=[/home] treat-as=[/dev/sdb]hdd mains-only=no days=1/0/14 budget=3 "
           "state=/tmp/state";
    QTest::newRow("measure-days") << "measure-days = 30"
                                  << "auto=yes mains-only=yes days=7/30/7 measure-days=30 budget=10 "
                                     "state=/var/lib/tidewick";
    // Zero is a value of its own and must not fall back to 7; describe shows it because it differs
    // from 7.
    QTest::newRow("measure-days 0: every run") << "measure-days = 0  # every run"
                                               << "auto=yes mains-only=yes days=7/30/7 measure-days=0 budget=10 "
                                                  "state=/var/lib/tidewick";
    // /b stands before /a on purpose: a sorted list would fail. The order between different keys
    // is not kept, since each key fills its own list.
    QTest::newRow("repeatable lines keep their order")
        << "include = /b\ninclude = /a\nexclude = /x\nexclude = /y\ntreat-as = /a ssd\ntreat-as = /b virtual"
        << "auto=yes include=[/b] include=[/a] exclude=[/x] exclude=[/y] treat-as=[/a]ssd treat-as=[/b]virtual "
           "mains-only=yes days=7/30/7 budget=10 state=/var/lib/tidewick";
    // The two blanks between "disk" and "two" belong to the path and must survive, while the run
    // of blanks and the tab at the end must go.
    QTest::newRow("blanks inside a value are kept, around it dropped")
        << "include =   /mnt/my disk  two   \t\n"
        << "auto=yes include=[/mnt/my disk  two] mains-only=yes days=7/30/7 budget=10 state=/var/lib/tidewick";
    // The path itself holds the word ssd, so the value has to be split from its end. The two
    // blanks before "virtual" belong to neither part.
    QTest::newRow("treat-as takes the last word as the kind")
        << "treat-as = /media/my ssd disk  virtual"
        << "auto=yes treat-as=[/media/my ssd disk]virtual mains-only=yes days=7/30/7 budget=10 state=/var/lib/tidewick";
    // A # opens a comment at the start of a line or after a blank. So "disk#2" stays whole, and "
    // # but this is a comment" is cut from the same line.
    QTest::newRow("# inside a word is part of it")
        << "include = /mnt/disk#2 # but this is a comment\nexclude = /a#b"
        << "auto=yes include=[/mnt/disk#2] exclude=[/a#b] mains-only=yes days=7/30/7 budget=10 state=/var/lib/tidewick";
    QTest::newRow("no blanks around =") << "auto=no\ninclude=/x"
                                        << "auto=no include=[/x] mains-only=yes days=7/30/7 budget=10 "
                                           "state=/var/lib/tidewick";
    // The value is kept as written, with its UUID= and its mix of upper and lower case. Repeated
    // include-removable lines add up as include lines do.
    QTest::newRow("include by UUID, include-removable")
        << "auto = no\ninclude = UUID=0b7c-AF12-9e3d\ninclude-removable = /dev/disk/by-label/stick\n"
           "include-removable = UUID=1234-ABCD"
        << "auto=no include=[UUID=0b7c-AF12-9e3d] include-removable=[/dev/disk/by-label/stick] "
           "include-removable=[UUID=1234-ABCD] mains-only=yes days=7/30/7 budget=10 state=/var/lib/tidewick";
    // The carriage return before each line break must be dropped like a blank, or the first value
    // would be "no\r" and be refused.
    QTest::newRow("DOS line ends")
        << "auto = no\r\ninclude = /x\r\n"
        << "auto=no include=[/x] mains-only=yes days=7/30/7 budget=10 state=/var/lib/tidewick";
}

// The text is handed over directly; the path given is the one that error messages begin with.
void TestDisksConfig::goodLines() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    std::string error;
    const auto config = parseConfig(text.toStdString(), "/etc/tidewick/disks.conf", error);
    // On failure the macro leaves the test with the parser's message, so an empty result is not
    // dereferenced below.
    QVERIFY2(config, error.c_str());
    QCOMPARE(describe(*config), expected);
}

// Each expected text is the complete message: file, line counted from 1, then the reason with the
// refused value in quotes. Rewording a message in the parser means changing its rows here.
void TestDisksConfig::badLinesNameFileAndLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // The blank line counts, so the third line of the text is reported as 3.
    QTest::newRow("unknown key") << "auto = yes\n\nfrobnicate = 1"
                                 << "/etc/tidewick/disks.conf:3: unknown key \"frobnicate\"";
    QTest::newRow("key in other case") << "Auto = yes"
                                       << "/etc/tidewick/disks.conf:1: unknown key \"Auto\"";
    // The comment line counts too, and the whole line is quoted because there is no key to name.
    QTest::newRow("no =") << "# ok\ninclude /mnt"
                          << "/etc/tidewick/disks.conf:2: not a \"key = value\" line: include /mnt";
    // There is an "=", so this is a key = value line whose key is empty: it is reported as
    // unknown, not as malformed.
    QTest::newRow("empty key") << "= yes"
                               << "/etc/tidewick/disks.conf:1: unknown key \"\"";
    QTest::newRow("auto not yes or no") << "auto = true"
                                        << "/etc/tidewick/disks.conf:1: bad value \"true\" for auto (yes or no)";
    // A key with nothing after the "=" is refused; it does not stand for the default.
    QTest::newRow("mains-only empty") << "mains-only ="
                                      << "/etc/tidewick/disks.conf:1: bad value \"\" for mains-only (yes or no)";
    QTest::newRow("relative include")
        << "include = mnt/x"
        << "/etc/tidewick/disks.conf:1: bad value \"mnt/x\" for include (an absolute path or UUID=...)";
    QTest::newRow("include-removable relative")
        << "include-removable = sdb1"
        << "/etc/tidewick/disks.conf:1: bad value \"sdb1\" for include-removable (an absolute path or UUID=...)";
    // The prefix alone is not enough: something has to follow it.
    QTest::newRow("include with an empty UUID")
        << "include = UUID="
        << "/etc/tidewick/disks.conf:1: bad value \"UUID=\" for include (an absolute path or UUID=...)";
    // Joined to a folder's path, "../../x" would name something outside that folder, so a UUID
    // with path steps in it is refused as a whole.
    QTest::newRow("include with a UUID leading out")
        << "include = UUID=../../x"
        << "/etc/tidewick/disks.conf:1: bad value \"UUID=../../x\" for include (an absolute path or UUID=...)";
    // The comment is cut before the value is judged, which leaves an empty value and not "#
    // nothing".
    QTest::newRow("empty exclude") << "exclude = # nothing"
                                   << "/etc/tidewick/disks.conf:1: bad value \"\" for exclude (an absolute path)";
    // The path is fine and the last word is not; the message still quotes the whole value, since
    // both parts make up one setting.
    QTest::newRow("treat-as unknown kind") << "treat-as = /dev/sda nvme"
                                           << "/etc/tidewick/disks.conf:1: bad value \"/dev/sda nvme\" for treat-as "
                                              "(an absolute path, then ssd, hdd or virtual)";
    // The single word is taken as the kind, which leaves no path in front of it.
    QTest::newRow("treat-as without a path")
        << "treat-as = ssd"
        << "/etc/tidewick/disks.conf:1: bad value \"ssd\" for treat-as (an absolute path, then ssd, hdd or virtual)";
    QTest::newRow("days not a number")
        << "trim-days = seven"
        << "/etc/tidewick/disks.conf:1: bad value \"seven\" for trim-days (a whole number of days, 0 to 36500)";
    QTest::newRow("days negative")
        << "scrub-days = -1"
        << "/etc/tidewick/disks.conf:1: bad value \"-1\" for scrub-days (a whole number of days, 0 to 36500)";
    // 99999999999 is more than 32 bits can hold (4294967295 at most), so it must be refused and
    // not wrap round to some number within the range.
    QTest::newRow("days too many") << "balance-days = 99999999999"
                                   << "/etc/tidewick/disks.conf:1: bad value \"99999999999\" for balance-days (a whole "
                                      "number of days, 0 to 36500)";
    // A reader that stops at the first non-digit would take this as 7; the whole value has to be a
    // number.
    QTest::newRow("days with a unit")
        << "trim-days = 7d"
        << "/etc/tidewick/disks.conf:1: bad value \"7d\" for trim-days (a whole number of days, 0 to 36500)";
    QTest::newRow("measure-days not a number")
        << "measure-days = weekly"
        << "/etc/tidewick/disks.conf:1: bad value \"weekly\" for measure-days (a whole number of days, 0 to 36500)";
    QTest::newRow("measure-days negative")
        << "auto = yes\nmeasure-days = -7"
        << "/etc/tidewick/disks.conf:2: bad value \"-7\" for measure-days (a whole number of days, 0 to 36500)";
    // One above the upper bound, so the limit itself is tested and not just an absurdly large
    // number.
    QTest::newRow("measure-days too many")
        << "measure-days = 36501"
        << "/etc/tidewick/disks.conf:1: bad value \"36501\" for measure-days (a whole number of days, 0 to 36500)";
    // A budget starts at 1, unlike the day counts of trim, scrub and balance, where 0 is allowed.
    QTest::newRow("budget zero")
        << "budget-minutes = 0"
        << "/etc/tidewick/disks.conf:1: bad value \"0\" for budget-minutes (a whole number of minutes, 1 or more)";
    // Zero is refused here although trim-days and its like accept it: the range of this key begins
    // at 1.
    QTest::newRow("selftest-days zero")
        << "selftest-days = 0"
        << "/etc/tidewick/disks.conf:1: bad value \"0\" for selftest-days (a whole number of days, 1 to 36500)";
    QTest::newRow("selftest neither short nor long")
        << "selftest = extended"
        << "/etc/tidewick/disks.conf:1: bad value \"extended\" for selftest (short or long)";
    // This is about the form of the path. Whether the folder could be used is tested further down,
    // through loadConfig.
    QTest::newRow("relative state-dir")
        << "state-dir = state"
        << "/etc/tidewick/disks.conf:1: bad value \"state\" for state-dir (an absolute path)";
    // An admin's line above the shipped one must not be overridden without a word.
    const QStringList single{"auto = no",         "mains-only = no",  "trim-days = 3",
                             "scrub-days = 3",    "balance-days = 3", "budget-minutes = 3",
                             "selftest-days = 3", "selftest = long",  "state-dir = /srv/state"};
    for (const QString& line : single) {
        // Takes what stands before the first blank, so "trim-days = 3" gives "trim-days". The
        // entries above must therefore keep a blank before their "=".
        const QString key = line.section(' ', 0, 0);
        QTest::newRow(qPrintable(key + " twice"))
            << line + "\ninclude = /mnt/a\n# " + key + "\n" + line
            << "/etc/tidewick/disks.conf:4: " + key + " is given twice, on lines 1 and 4; keep one";
    }
    // Other values make no difference: neither the first nor the last line wins.
    QTest::newRow("twice with other values") << "trim-days = 3\ntrim-days = 5"
                                             << "/etc/tidewick/disks.conf:2: trim-days is given twice, on lines 1 "
                                                "and 2; keep one";
    QTest::newRow("the second of two is named, not a third")
        << "auto = no\nauto = yes\nauto = no"
        << "/etc/tidewick/disks.conf:2: auto is given twice, on lines 1 and 2; keep one";
}

// A refused text gives no config at all, not one holding the lines before the bad one.
void TestDisksConfig::badLinesNameFileAndLine() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    std::string message;
    QVERIFY(!parseConfig(text.toStdString(), "/etc/tidewick/disks.conf", message));
    QCOMPARE(QString::fromStdString(message), error);
}

void TestDisksConfig::missingFileGivesDefaults() {
    QTemporaryDir dir;
    std::string error;
    // Defaults has to be asked for by the caller; the next test shows that the short form treats a
    // missing file as an error.
    const auto config = loadConfig((dir.path() + "/none.conf").toStdString(), IfMissing::Defaults, error);
    QVERIFY2(config, error.c_str());
    QCOMPARE(describe(*config), kDefaults);
    QVERIFY(config->include.empty());
}

// A file named by the override that is not there would otherwise give the
// automatic choice, and "/" would be back in the plan without a word.
void TestDisksConfig::missingNamedFileIsAnError() {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/typo.conf").toStdString();
    // The first pass uses the short form and the second names IfMissing::Error, so the two are
    // held to the same behaviour and the same message.
    for (const bool explicitly : {false, true}) {
        // Made anew in each pass, so the second comparison cannot succeed on the message of the
        // first.
        std::string error;
        QVERIFY(!(explicitly ? loadConfig(path, IfMissing::Error, error) : loadConfig(path, error)));
        QCOMPARE(QString::fromStdString(error),
                 QString::fromStdString(path) + ": no such file (a config named by TIDEWICK_DISKS_CONF must exist)");
    }
}

void TestDisksConfig::unreadableFileIsAnError() {
    QTemporaryDir dir;
    std::string error;
    // A folder where the file should be is no config: refusing beats acting on the defaults.
    QVERIFY(!loadConfig(dir.path().toStdString(), error));
    // Only the beginning is compared: the message must name the path, and its wording is left
    // open.
    QVERIFY(QString::fromStdString(error).startsWith(dir.path()));
}

void TestDisksConfig::fileIsReadAndParsed() {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/disks.conf").toStdString();
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before loadConfig opens it.
    std::ofstream(path) << "auto = no\ninclude = /mnt/test\nbudget-minutes = x\n";
    std::string error;
    QVERIFY(!loadConfig(path, error));
    QCOMPARE(
        QString::fromStdString(error),
        QString::fromStdString(path) + ":3: bad value \"x\" for budget-minutes (a whole number of minutes, 1 or more)");
    // Opening the file again empties it first, so the bad third line is gone and the same path now
    // holds a good config.
    std::ofstream(path) << "auto = no\ninclude = /mnt/test\n";
    const auto config = loadConfig(path, error);
    QVERIFY2(config, error.c_str());
    QVERIFY(!config->automatic);
    QCOMPARE(config->include, std::vector<std::string>{"/mnt/test"});
}

// Rows with an empty reason are the usable ones. "@" is replaced in the path and in the reason
// alike, because some reasons name a folder.
void TestDisksConfig::stateDirUsable_data() {
    QTest::addColumn<QString>("stateDir");  // "@" is the test's own folder
    QTest::addColumn<QString>("why");       // empty: usable
    QTest::newRow("a folder") << "@" << QString();
    QTest::newRow("a folder, closing slash") << "@/" << QString();
    QTest::newRow("to be made") << "@/state" << QString();
    // Neither a nor b exists, so the answer has to come from the nearest folder above that does,
    // here the test's own.
    QTest::newRow("to be made, two deep") << "@/a/b/state" << QString();
    QTest::newRow("a file") << "@/file"
                            << "not a folder";
    QTest::newRow("below a file") << "@/file/state"
                                  << "@/file is not a folder, so it cannot be made";
    // The message names @/file and not the missing @/file/a: what stands in the way is the nearest
    // thing that exists.
    QTest::newRow("two below a file") << "@/file/a/state"
                                      << "@/file is not a folder, so it cannot be made";
    QTest::newRow("relative") << "state"
                              << "not an absolute path";
    QTest::newRow("empty") << ""
                           << "not an absolute path";
}

void TestDisksConfig::stateDirUsable() {
    QFETCH(QString, stateDir);
    QFETCH(QString, why);
    QTemporaryDir dir;
    // The rows with @/file need an ordinary file at that place; what it holds does not matter.
    std::ofstream((dir.path() + "/file").toStdString()) << "x\n";
    stateDir.replace("@", dir.path());
    why.replace("@", dir.path());
    std::string reason;
    // Inside the class the bare name would find the test slot, so the function under test is
    // called with its namespace.
    QCOMPARE(disks::stateDirUsable(stateDir.toStdString(), reason), why.isEmpty());
    // For a usable folder this demands that the reason stays empty.
    QCOMPARE(QString::fromStdString(reason), why);
    // Checking makes nothing.
    QVERIFY(!QFileInfo::exists(dir.path() + "/state") && !QFileInfo::exists(dir.path() + "/a"));
}

void TestDisksConfig::stateDirOnReadOnlyFilesystem() {
    // Mounting needs root. Elsewhere the test is skipped, but under CI it fails, so that a build
    // without root does not pass with this case untested.
    if (::geteuid() != 0) {
        if (qgetenv("CI") == "true") QFAIL("a read-only filesystem of the test's own needs root");
        QSKIP("a read-only filesystem of the test's own needs root");
    }
    QTemporaryDir dir;
    const QString mountPoint = dir.path() + "/ro";
    QVERIFY(QDir().mkpath(dir.path() + "/rw"));
    QVERIFY(QDir().mkdir(mountPoint));
    // Read-only from the moment it is mounted. Root may write past a folder's permission bits but
    // not to a read-only mount, so this refusal holds for the very user the test runs as. execute
    // waits for mount to end, and 0 means it worked.
    QCOMPARE(QProcess::execute("mount", {"-t", "tmpfs", "-o", "ro,size=1m", "tidewick-test", mountPoint}), 0);
    // The destructor also runs when a failed check leaves the test early. As the object is
    // declared after dir, it goes first: the mount is gone before the temporary folder is removed.
    struct Unmount {
        QString path;
        ~Unmount() { QProcess::execute("umount", {path}); }
    } unmount{mountPoint};
    std::string why;
    QVERIFY(!disks::stateDirUsable(mountPoint.toStdString(), why));
    QCOMPARE(QString::fromStdString(why), QString("on a read-only filesystem"));
    // The folder does not exist yet, so the reason names the existing one above it, the mount
    // point, as the obstacle.
    QVERIFY(!disks::stateDirUsable((mountPoint + "/state").toStdString(), why));
    QCOMPARE(QString::fromStdString(why), "cannot be made: " + mountPoint + " is on a read-only filesystem");
    // A neighbouring folder that can be written is accepted, which ties the two refusals to the
    // mount and not to the temporary folder.
    QVERIFY(disks::stateDirUsable((dir.path() + "/rw/state").toStdString(), why));
}

// Here the folder check runs as part of loadConfig, so the reason is preceded by the file, the
// line of the state-dir setting and the path.
void TestDisksConfig::unusableStateDirNamesItsLine_data() {
    QTest::addColumn<QString>("text");   // "@" is the test's own folder
    QTest::addColumn<QString>("error");  // after the file's path; empty: read
    QTest::newRow("a folder to be made") << "auto = no\nstate-dir = @/state\n" << QString();
    QTest::newRow("a file") << "auto = no\nstate-dir = @/file\n"
                            << ":2: state-dir @/file cannot be used: not a folder";
    QTest::newRow("below a file") << "# private\n\nstate-dir = @/file/state\n"
                                  << ":3: state-dir @/file/state cannot be used: @/file is not a folder, so it "
                                     "cannot be made";
}

void TestDisksConfig::unusableStateDirNamesItsLine() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    QTemporaryDir dir;
    std::ofstream((dir.path() + "/file").toStdString()) << "x\n";
    const std::string path = (dir.path() + "/disks.conf").toStdString();
    // replace changes the fetched text in place, so the file holds real paths; the stream is
    // closed again by the end of the statement.
    std::ofstream(path) << text.replace("@", dir.path()).toStdString();
    std::string message;
    const auto config = loadConfig(path, message);
    if (error.isEmpty()) {
        QVERIFY2(config, message.c_str());
        QCOMPARE(QString::fromStdString(config->stateDir), dir.path() + "/state");
        // The number matches the one good row, where state-dir is on the second line. A further
        // good row with it elsewhere would need its own expected line.
        QCOMPARE(config->stateDirLine, 2);
    } else {
        QVERIFY(!config);
        QCOMPARE(QString::fromStdString(message), QString::fromStdString(path) + error.replace("@", dir.path()));
    }
}

// Of the three conditions (user 0, no service, an override given) each is missing in some row, and
// each time the path is the standard one.
void TestDisksConfig::overrideOnlyForRootStartedDirectly_data() {
    QTest::addColumn<uint>("uid");
    QTest::addColumn<bool>("service");
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("path");
    QTest::newRow("root, directly, override") << 0u << false << "/tmp/t.conf"
                                              << "/tmp/t.conf";
    // The empty text stands for no override: the test turns it into a null pointer for the first
    // call.
    QTest::newRow("root, directly, no override") << 0u << false << ""
                                                 << "/etc/tidewick/disks.conf";
    QTest::newRow("root, service, override") << 0u << true << "/tmp/t.conf"
                                             << "/etc/tidewick/disks.conf";
    QTest::newRow("user, directly, override") << 1000u << false << "/tmp/t.conf"
                                              << "/etc/tidewick/disks.conf";
    QTest::newRow("user, service, override") << 1000u << true << "/tmp/t.conf"
                                             << "/etc/tidewick/disks.conf";
}

void TestDisksConfig::overrideOnlyForRootStartedDirectly() {
    QFETCH(uint, uid);
    QFETCH(bool, service);
    QFETCH(QString, override);
    QFETCH(QString, path);
    // Named so that it outlives the call below, which gets a pointer into it.
    const std::string value = override.toStdString();
    QCOMPARE(QString::fromStdString(configPath(uid, service, override.isEmpty() ? nullptr : value.c_str())), path);
    // The one-argument form reads the environment.
    qputenv("TIDEWICK_DISKS_CONF", override.toUtf8());
    // In the row without an override the variable is set but empty, and that must count the same
    // as not set.
    QCOMPARE(QString::fromStdString(configPath(uid, service)), path);
    // The environment belongs to the whole process, so the variable would otherwise still be there
    // for whatever runs next.
    qunsetenv("TIDEWICK_DISKS_CONF");
}

// Makes a main with a core application and no GUI, so no display is needed. The .moc include must
// follow the class, because Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDisksConfig)
#include "test_disks_config.moc"
