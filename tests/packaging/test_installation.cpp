// An installed copy, staged in a folder and unpacked from the Debian package:
// its files are where they belong and the installed programs find them.
#include "DiskJobs.h"
#include "SettingsStore.h"
#include "TempEnvironment.h"
#include "Xvfb.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <csignal>
#include <unistd.h>

namespace {

const QString BuildDir = TIDEWICK_BUILD_DIR;

const QStringList InstalledFiles{
    "etc/tidewick/disks.conf",
    "usr/bin/Tidewick",
    "usr/bin/TidewickConfig",
    "usr/bin/TidewickDisks",
    "usr/lib/systemd/system/tidewick-broker.service",
    "usr/lib/systemd/system/tidewick-check.service",
    "usr/lib/systemd/system/tidewick-check@.service",
    "usr/lib/systemd/system/tidewick-defrag-files.service",
    "usr/lib/systemd/system/tidewick-defrag-files@.service",
    "usr/lib/systemd/system/tidewick-defrag-freespace.service",
    "usr/lib/systemd/system/tidewick-defrag-freespace@.service",
    "usr/lib/systemd/system/tidewick-defrag-full.service",
    "usr/lib/systemd/system/tidewick-defrag-full@.service",
    "usr/lib/tidewick/Tidewick",
    "usr/lib/tidewick/TidewickConfig",
    "usr/lib/tidewick/TidewickDisks",
    "usr/lib/tidewick/readme.txt",
    "usr/lib/tidewick/sounds/closing.wav",
    "usr/lib/tidewick/sounds/consol.wav",
    "usr/lib/tidewick/sounds/fulldefrag.wav",
    "usr/lib/tidewick/sounds/scandone.wav",
    "usr/lib/tidewick/sounds/scanfull.wav",
    "usr/lib/tidewick/sounds/startscan.wav",
    "usr/lib/tidewick/sounds/thankyou.wav",
    "usr/lib/tidewick/tidewick-broker",
    "usr/lib/tidewick/tidewick-defrag",
    "usr/lib/tidewick/tidewick-desktop.so",
    "usr/lib/tidewick/tidewick-disks",
    "usr/lib/tidewick/tidewick-notify",
    "usr/lib/tidewick/tidewick-progress.so",
    "usr/lib/tidewick/tidewick-scandskw",
    "usr/sbin/tidewick-disks",
    "usr/share/Tidewick/drives/c/windows/defrag.exe",
    "usr/share/Tidewick/drives/c/windows/scandskw.exe",
    "usr/share/applications/tidewick-config.desktop",
    "usr/share/applications/tidewick-disks.desktop",
    "usr/share/dbus-1/system-services/org.tidewick.Disks1.service",
    "usr/share/dbus-1/system.d/org.tidewick.Disks1.conf",
    "usr/share/doc/tidewick/changelog.gz",
    "usr/share/doc/tidewick/copyright",
    "usr/share/icons/hicolor/48x48/apps/tidewick.png",
    "usr/share/lintian/overrides/tidewick",
    "usr/share/man/man1/Tidewick.1.gz",
    "usr/share/man/man1/TidewickConfig.1.gz",
    "usr/share/man/man1/TidewickDisks.1.gz",
    "usr/share/man/man5/disks.conf.5.gz",
    "usr/share/man/man8/tidewick-disks.8.gz",
    "usr/share/polkit-1/actions/org.tidewick.disks.policy",
    "usr/share/tidewick/tidewick-autostart.desktop",
};

// The drive folder's tools, and the engine on root's PATH, and the programs
// they lead to.
const QList<QPair<QString, QString>> ToolLinks{
    {"usr/share/Tidewick/drives/c/windows/scandskw.exe", "usr/lib/tidewick/tidewick-scandskw"},
    {"usr/share/Tidewick/drives/c/windows/defrag.exe", "usr/lib/tidewick/tidewick-defrag"},
    {"usr/sbin/tidewick-disks", "usr/lib/tidewick/tidewick-disks"},
};

QStringList filesUnder(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

struct Result {
    int exitCode;
    QString out;
    QString err;
};

Result run(const QString& program, const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeoutMs = 120000) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    process.waitForFinished(timeoutMs);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -99,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// A voiced normal run of the installed runner: it must find its cues in its
// own program folder.
void runnerFindsItsCues(const QString& root) {
    TempEnvironment env;
    // Tools that do their work, so that the run is recorded.
    env.installTool("WINDOWS/SCANDSKW.EXE", "exit 0");
    env.installTool("WINDOWS/DEFRAG.EXE", "exit 0");
    const Result result = run(root + "/usr/bin/Tidewick", {}, env.processEnvironment());
    QCOMPARE(result.exitCode, 0);
    for (const char* cue : {"startscan.wav", "scandone.wav", "thankyou.wav"}) {
        const QString line = QString("cue %1 started from %2/usr/lib/tidewick/sounds/%1").arg(cue, root);
        QVERIFY2(result.err.contains(line), qPrintable(result.err));
    }
    QCOMPARE(SettingsStore(env.storePath()).Settings_Get("Tidewick", "Properties", "TimesRan", ""), QString("1"));
}

// Each tool link leads to its program in the same tree, wherever that tree
// lies; the engine answers through its link as root would type it.
void toolLinksResolve(const QString& root) {
    for (const auto& [link, program] : ToolLinks) {
        const QFileInfo info(root + '/' + link);
        QVERIFY2(info.isSymLink(), qPrintable(link));
        QCOMPARE(info.symLinkTarget(), root + '/' + program);
        QVERIFY2(info.isFile() && info.isExecutable(), qPrintable(link));
    }
    const Result help = run(root + "/usr/sbin/tidewick-disks", {"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY2(help.out.startsWith("usage: tidewick-disks ") && help.out.contains("\n  map MOUNT "),
             qPrintable(help.out + help.err));
}

// What lintian says of the package, every tag with its level: "W: tidewick:
// some-tag [where]" and so on. Errors and warnings fail the package, and so
// do the information tags of a build that is not hardened like a Debian
// package, a misspelt word, or a man page of a command that is not on PATH.
QStringList lintianComplaints(const QString& lintianOutput, bool hardened) {
    QStringList complaints;
    for (const QString& line : lintianOutput.split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch tag = QRegularExpression("^([EWI]): [^ ]+: ([a-z0-9.+-]+)").match(line);
        if (!tag.hasMatch()) continue;
        const QString level = tag.captured(1), name = tag.captured(2);
        const bool banned = name.startsWith("spelling-error-") || name.startsWith("typo-in-") ||
                            name == "spare-manual-page" || (hardened && name.startsWith("hardening-"));
        if (level != "I" || banned) complaints << line;
    }
    return complaints;
}

// The program's dynamic section and symbols: bound at start (BIND_NOW, no lazy
// binding through writable tables), and calling at least one of the C
// library's fortified functions ("__memcpy_chk", "__fprintf_chk" ...).
void hardenedLikeDebian(const QString& program) {
    const Result dynamic = run("readelf", {"--dynamic", "--wide", program});
    QCOMPARE(dynamic.exitCode, 0);
    QVERIFY2(dynamic.out.contains(QRegularExpression("\\(FLAGS\\)\\s+BIND_NOW")),
             qPrintable(program + '\n' + dynamic.out));
    const Result symbols = run("readelf", {"--dyn-syms", "--wide", program});
    QCOMPARE(symbols.exitCode, 0);
    QVERIFY2(symbols.out.contains(QRegularExpression(" UND __\\w+_chk(@|\\s|$)")),
             qPrintable(program + " calls no fortified function"));
}

QString nameText(std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); }

// The files of the broker and the jobs are made from the one list of the
// build (disk_jobs in DiskJobs.h, which the broker and the stand-ins read): a
// name left unmade ("@TIDEWICK_BUS_NAME@") or made empty (a setting left
// with nothing after its "=", an attribute with nothing between its quotes)
// would reach users; the bus policy lets through just the methods of that
// list, and the bus name, the broker's unit and the polkit action are those
// the broker asks for and the section-8 page tells.
void brokerFilesMadeFromTheJobsList(const QString& root, const QStringList& busRules) {
    QStringList made{"usr/share/dbus-1/system-services/" + nameText(disk_jobs::kBusName) + ".service",
                     "usr/share/dbus-1/system.d/" + nameText(disk_jobs::kBusName) + ".conf",
                     "usr/share/polkit-1/actions/" + nameText(disk_jobs::kPolkitAction).section('.', 0, -2) + ".policy",
                     "usr/lib/systemd/system/tidewick-broker.service"};
    for (const disk_jobs::DiskJob& job : disk_jobs::kDiskJobs)
        made << "usr/lib/systemd/system/" + nameText(job.unit)
             << "usr/lib/systemd/system/" + nameText(job.templateUnit);
    const QRegularExpression unmade(
        R"(@[A-Za-z_][A-Za-z0-9_]*@|^(Name|Exec|SystemdService|BusName|ExecStart|SuccessExitStatus|Description)=\s*$|="")",
        QRegularExpression::MultilineOption);
    for (const QString& file : made) {
        QVERIFY2(InstalledFiles.contains(file), qPrintable(file + " is not among the installed files"));
        const QString text = QString::fromUtf8(readFile(root + '/' + file));
        QVERIFY2(!text.isEmpty(), qPrintable(file));
        const QRegularExpressionMatch left = unmade.match(text);
        QVERIFY2(!left.hasMatch(), qPrintable(file + ": " + left.captured(0)));
    }
    const QString activation = QString::fromUtf8(readFile(root + '/' + made[0]));
    QVERIFY(activation.contains("\nName=" + nameText(disk_jobs::kBusName) + '\n'));
    QStringList members;
    for (const QString& rule : busRules)
        if (rule.contains(" send_interface=" + nameText(disk_jobs::kBusInterface) + ' '))
            members << rule.section("send_member=", 1);
    QStringList methods;
    for (const std::string_view method : disk_jobs::kBusMethods) methods << nameText(method);
    QCOMPARE(members, methods);
    QVERIFY(
        readFile(root + '/' + made[2]).contains("<action id=\"" + nameText(disk_jobs::kPolkitAction).toUtf8() + "\">"));
    // The section-8 page names them as the broker has them.
    const Result man = run("man", {"-l", root + "/usr/share/man/man8/tidewick-disks.8.gz"});
    for (const std::string_view name :
         {disk_jobs::kBusName, disk_jobs::kBusPath, disk_jobs::kPolkitAction, disk_jobs::error::kBusy})
        QVERIFY2(man.out.contains(nameText(name)), qPrintable(nameText(name)));
}

// The broker's files fit together: the bus starts the broker through its
// unit, which nothing enables; only root may own its name and any user may
// call it; its polkit action grants only the local, active session.
void brokerFilesFit(const QString& root) {
    const QString activation =
        QString::fromUtf8(readFile(root + "/usr/share/dbus-1/system-services/org.tidewick.Disks1.service"));
    QVERIFY2(activation.startsWith("# ") && activation.contains("\n[D-BUS Service]\n"), qPrintable(activation));
    QVERIFY(activation.contains("\nName=org.tidewick.Disks1\n"));
    QVERIFY(activation.contains("\nUser=root\n"));
    QVERIFY(activation.contains("\nExec=/usr/lib/tidewick/tidewick-broker\n"));
    QVERIFY(QFileInfo(root + "/usr/lib/tidewick/tidewick-broker").isExecutable());
    QVERIFY(activation.contains("\nSystemdService=tidewick-broker.service\n"));
    const QString unit = QString::fromUtf8(readFile(root + "/usr/lib/systemd/system/tidewick-broker.service"));
    QVERIFY2(unit.contains("\nType=dbus\n") && unit.contains("\nBusName=org.tidewick.Disks1\n"), qPrintable(unit));
    QVERIFY(unit.contains("\nExecStart=/usr/lib/tidewick/tidewick-broker\n"));
    QVERIFY2(!unit.contains("\n[Install]"), "the broker's unit is started by the bus only");

    // Which <allow>/<deny> lines hold in which <policy>.
    QXmlStreamReader bus(readFile(root + "/usr/share/dbus-1/system.d/org.tidewick.Disks1.conf"));
    QStringList rules;
    QString policy;
    while (!bus.atEnd()) {
        if (bus.readNext() != QXmlStreamReader::StartElement) continue;
        if (bus.name() == u"policy") {
            const QXmlStreamAttribute who = bus.attributes().first();
            policy = who.name().toString() + '=' + who.value().toString();
        } else if (bus.name() == u"allow" || bus.name() == u"deny") {
            QStringList attributes;
            for (const QXmlStreamAttribute& a : bus.attributes())
                attributes << a.name().toString() + '=' + a.value().toString();
            rules << policy + ": " + bus.name().toString() + ' ' + attributes.join(' ');
        }
    }
    QVERIFY2(!bus.hasError(), qPrintable(bus.errorString()));
    QCOMPARE(rules,
             (QStringList{
                 "user=root: allow own=org.tidewick.Disks1",
                 "context=default: allow send_destination=org.tidewick.Disks1 send_interface=org.tidewick.Disks1 "
                 "send_member=Start",
                 "context=default: allow send_destination=org.tidewick.Disks1 send_interface=org.tidewick.Disks1 "
                 "send_member=Stop",
                 "context=default: allow send_destination=org.tidewick.Disks1 send_interface=org.tidewick.Disks1 "
                 "send_member=StartFor",
                 "context=default: allow send_destination=org.tidewick.Disks1 send_interface=org.tidewick.Disks1 "
                 "send_member=StopFor",
                 "context=default: allow send_destination=org.tidewick.Disks1 "
                 "send_interface=org.freedesktop.DBus.Introspectable",
                 "context=default: allow send_destination=org.tidewick.Disks1 "
                 "send_interface=org.freedesktop.DBus.Peer",
             }));

    QXmlStreamReader action(readFile(root + "/usr/share/polkit-1/actions/org.tidewick.disks.policy"));
    QStringList found;
    while (!action.atEnd()) {
        if (action.readNext() != QXmlStreamReader::StartElement) continue;
        if (action.name() == u"action") found << "action " + action.attributes().value("id").toString();
        if (action.name() == u"allow_any" || action.name() == u"allow_inactive" || action.name() == u"allow_active")
            found << action.name().toString() + ' ' + action.readElementText();
    }
    QVERIFY2(!action.hasError(), qPrintable(action.errorString()));
    QCOMPARE(found,
             (QStringList{"action org.tidewick.disks.run", "allow_any no", "allow_inactive no", "allow_active yes"}));
    brokerFilesMadeFromTheJobsList(root, rules);
}

// A normal run of the installed runner, with only the installed share folder
// as XDG_DATA_DIRS, reaches both stand-ins through the drive folder. So that it
// never acts on this machine's disks: as root the engine gets a config that
// chooses nothing, and otherwise the stand-ins find no system bus (exit 3).
void runnerFindsTheStandins(const QString& root) {
    TempEnvironment env;
    QVERIFY(writeFile(env.home() + "/disks.conf", ("auto = no\nstate-dir = " + env.home() + "/state\n").toUtf8()));
    QProcessEnvironment processEnv = env.processEnvironment();
    processEnv.insert("XDG_DATA_DIRS", root + "/usr/share");
    processEnv.insert("TIDEWICK_DISKS_CONF", env.home() + "/disks.conf");
    processEnv.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + env.home() + "/no-system-bus");
    processEnv.remove("DISPLAY");
    processEnv.remove("WAYLAND_DISPLAY");
    const bool root_ = ::getuid() == 0;
    if (root_) {
        // The installed engine itself shows that this config leaves every disk alone.
        const Result plan = run(root + "/usr/lib/tidewick/tidewick-disks", {"defrag", "/ALL", "--plan"}, processEnv);
        const QRegularExpression nothing("(^|\n)Plan: 0 steps would run, \\d+ skipped(; [^\n]* not shown)?\n$");
        QVERIFY2(plan.exitCode == 0 && plan.out.contains(nothing) && !plan.out.contains(" would run ("),
                 qPrintable(plan.out + plan.err));
    }
    const Result result = run(root + "/usr/bin/Tidewick", {}, processEnv);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(!result.err.contains("tool could not be started"), qPrintable(result.err));
    const int expected = root_ ? 0 : 3;
    for (const char* tool : {"SCANDSKW.EXE", "DEFRAG.EXE"}) {
        const QRegularExpression ended(
            QString("tool ended with exit code (\\d+) after [0-9.]+ s: C:\\\\WINDOWS\\\\%1").arg(tool));
        const QRegularExpressionMatch match = ended.match(result.err);
        QVERIFY2(match.hasMatch(), qPrintable(result.err));
        QCOMPARE(match.captured(1).toInt(), expected);
    }
}

}  // namespace

class TestInstallation : public QObject {
    Q_OBJECT
private slots:
    void stagedInstallation();
    void installedConfiguratorShowsItsReadme();
    void debianPackage();

private:
    QTemporaryDir stage_;
};

void TestInstallation::stagedInstallation() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DESTDIR", stage_.path());
    const Result install = run("cmake", {"--install", BuildDir, "--prefix", "/usr"}, env);
    QVERIFY2(install.exitCode == 0, qPrintable(install.err));
    QCOMPARE(filesUnder(stage_.path()), InstalledFiles);
    QCOMPARE(QFileInfo(stage_.path() + "/usr/bin/Tidewick").symLinkTarget(),
             stage_.path() + "/usr/lib/tidewick/Tidewick");
    toolLinksResolve(stage_.path());
    brokerFilesFit(stage_.path());
    // Each unit runs the engine that the package installs.
    const QStringList jobUnits = QDir(stage_.path() + "/usr/lib/systemd/system").entryList({"tidewick-*.service"});
    QCOMPARE(jobUnits.size(), 9);
    for (const QString& unit : jobUnits) {
        if (unit == "tidewick-broker.service") continue;
        const QString text = QString::fromUtf8(readFile(stage_.path() + "/usr/lib/systemd/system/" + unit));
        const QString program = QRegularExpression("\nExecStart=(\\S+) ").match(text).captured(1);
        QVERIFY2(program == "/usr/lib/tidewick/tidewick-disks", qPrintable(unit));
        QVERIFY(QFileInfo(stage_.path() + program).isExecutable());
    }
    for (const char* entry :
         {"/usr/share/applications/tidewick-config.desktop", "/usr/share/applications/tidewick-disks.desktop",
          "/usr/share/tidewick/tidewick-autostart.desktop"}) {
        const Result valid = run("desktop-file-validate", {stage_.path() + entry});
        QVERIFY2(valid.exitCode == 0 && valid.out.isEmpty(), qPrintable(valid.out + valid.err));
    }
    for (const char* page : {"Tidewick.1.gz", "TidewickConfig.1.gz"}) {
        const Result man = run("man", {"--warnings", "-l", stage_.path() + "/usr/share/man/man1/" + page});
        QVERIFY2(man.exitCode == 0 && man.err.isEmpty(), qPrintable(man.err));
        QVERIFY(man.out.contains("settings.sqlite3"));
    }
    const QList<QPair<QString, QString>> diskPages{{"man8/tidewick-disks.8.gz", "@percent"},
                                                   {"man5/disks.conf.5.gz", "budget-minutes"},
                                                   {"man1/TidewickDisks.1.gz", "map-UUID-before.json"}};
    for (const auto& [page, mentions] : diskPages) {
        const Result man = run("man", {"--warnings", "-l", stage_.path() + "/usr/share/man/" + page});
        QVERIFY2(man.exitCode == 0 && man.err.isEmpty(), qPrintable(man.err));
        QVERIFY2(man.out.contains(mentions), qPrintable(page));
    }
    runnerFindsItsCues(stage_.path());
    runnerFindsTheStandins(stage_.path());
}

void TestInstallation::installedConfiguratorShowsItsReadme() {
    const QString config = stage_.path() + "/usr/bin/TidewickConfig";
    if (!QFile::exists(config)) QSKIP("needs the staged installation");
    Xvfb x;
    QVERIFY(x.ready());
    TempEnvironment env;
    // A stand-in for the desktop's viewer, found on PATH, that tells what it was asked to open.
    const QString opened = env.home() + "/opened";
    const QString bin = env.home() + "/bin";
    QVERIFY(writeFile(bin + "/xdg-open", ("#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n").toUtf8()));
    QVERIFY(QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::ExeOwner));

    QProcessEnvironment screen = env.processEnvironment();
    screen.remove("QT_QPA_PLATFORM");
    screen.insert("DISPLAY", x.display());
    screen.insert("PATH", bin + ':' + screen.value("PATH"));
    QProcess process;
    process.setProcessEnvironment(screen);
    process.start(config, {});
    QVERIFY(process.waitForStarted());

    QProcessEnvironment tools = QProcessEnvironment::systemEnvironment();
    tools.insert("DISPLAY", x.display());
    const QString window =
        run("xdotool", {"search", "--sync", "--name", "Tidewick Configuration"}, tools, 20000).out.section('\n', 0, 0);
    QVERIFY(!window.isEmpty());
    QVERIFY2(chooseMenuItem(x.display(), window, "alt+f", "r", [&] { return !readFile(opened).isEmpty(); }),
             "the viewer was not started");
    const QString readme = QString::fromUtf8(readFile(opened));
    QCOMPARE(readme, stage_.path() + "/usr/lib/tidewick/readme.txt");
    QCOMPARE(readFile(readme), readFile(TIDEWICK_SOURCE_DIR "/readme.txt"));
    QCOMPARE(process.state(), QProcess::Running);  // the read-me leaves the window open

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
}

void TestInstallation::debianPackage() {
    QTemporaryDir out;
    const Result pack = run("cpack", {"-G", "DEB", "--config", BuildDir + "/CPackConfig.cmake", "-B", out.path()});
    QVERIFY2(pack.exitCode == 0, qPrintable(pack.out + pack.err));
    const QStringList debs = QDir(out.path()).entryList({"*.deb"}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    const QString deb = out.path() + '/' + debs.first();
    QVERIFY2(debs.first().startsWith("tidewick_1.02.0003_"), qPrintable(debs.first()));
    const QString description = run("dpkg-deb", {"-f", deb, "Description"}).out;
    QVERIFY2(description.contains("lowest priority") && !description.contains(';'), qPrintable(description));

    const QString depends = run("dpkg-deb", {"-f", deb, "Depends"}).out;
    for (const char* needed :
         {"libqt6widgets6", "libqt6dbus6", "libsdl2-2.0-0", "libsqlite3-0", "xdg-utils", "e2fsprogs", "util-linux"})
        QVERIFY2(depends.contains(needed), qPrintable(depends));
    const QStringList recommends = run("dpkg-deb", {"-f", deb, "Recommends"}).out.trimmed().split(", ");
    for (const char* wanted :
         {"systemd", "qt6-wayland", "polkitd", "btrfs-progs", "xfsprogs", "dosfstools", "smartmontools"})
        QVERIFY2(recommends.contains(wanted), qPrintable(recommends.join(", ")));

    // The admin's disks.conf survives an upgrade; the scripts enable and start nothing.
    QCOMPARE(run("dpkg-deb", {"--info", deb, "conffiles"}).out.trimmed(), QString("/etc/tidewick/disks.conf"));
    for (const char* script : {"postinst", "postrm"}) {
        const Result text = run("dpkg-deb", {"--info", deb, script});
        QVERIFY2(text.exitCode == 0, script);
        for (const QString& line : text.out.split('\n'))
            if (line.contains("systemctl") || line.contains("deb-systemd"))
                QVERIFY2(line.contains("systemctl --system daemon-reload"), qPrintable(line));
    }

    // Debian's own checks: the licence, the changelog, compressed man pages,
    // stripped programs, a real maintainer address, versioned dependencies.
    const Result lint = run("lintian", {"--display-info", "--fail-on", "error,warning", deb});
    QVERIFY2(lint.exitCode == 0, qPrintable(lint.out + lint.err));
    const bool hardened = TIDEWICK_HARDENED;
    const QStringList complaints = lintianComplaints(lint.out, hardened);
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join('\n')));

    QTemporaryDir unpacked;
    QCOMPARE(run("dpkg-deb", {"-x", deb, unpacked.path()}).exitCode, 0);
    QCOMPARE(filesUnder(unpacked.path()), InstalledFiles);
    toolLinksResolve(unpacked.path());
    if (hardened) {
        hardenedLikeDebian(unpacked.path() + "/usr/lib/tidewick/tidewick-disks");
        hardenedLikeDebian(unpacked.path() + "/usr/lib/tidewick/tidewick-broker");
    } else {
        qInfo("a sanitizer or Debug build is not hardened: its hardening is not read");
    }
    brokerFilesFit(unpacked.path());
    runnerFindsItsCues(unpacked.path());
    runnerFindsTheStandins(unpacked.path());
}

QTEST_GUILESS_MAIN(TestInstallation)
#include "test_installation.moc"
