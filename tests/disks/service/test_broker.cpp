// The broker on a private system bus, with python3-dbusmock's polkitd and the
// project's mock systemd: it starts and stops exactly the four jobs' units,
// and their templates' instances for one filesystem by its UUID, with job mode
// "replace" and never interactive, only when polkit grants its action; anything else is answered with an error and
// reaches no unit. The jobs are those whose units the build made, so that a job added to the list in disks/service is
// tried here too.
#include "BrokerProcess.h"
#include "MockPolkit.h"
#include "MockSystemd.h"
#include "TestHelpers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include "DiskJobs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <optional>
#include <unistd.h>

namespace {

// The broker's names as the stand-ins have them, from the disk jobs' header.
QString text(std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); }
const QString NotAuthorized = text(disk_jobs::error::kNotAuthorized);

const QString UnitDir = TIDEWICK_UNIT_DIR;

const QString RootUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const QString VfatUuid = "ABCD-1234";

// The units for every filesystem; the templates (tidewick-JOB@.service) apart.
QStringList builtUnits() {
    QStringList units = QDir(UnitDir).entryList({"*.service"}, QDir::Files, QDir::Name);
    units.removeIf([](const QString& unit) { return unit.endsWith("@.service"); });
    return units;
}
QStringList builtTemplates() { return QDir(UnitDir).entryList({"*@.service"}, QDir::Files, QDir::Name); }

// "tidewick-check.service" -> "check"
QString jobOf(const QString& unit) { return unit.mid(9).chopped(8); }

// The units, and each template's instances for the two filesystems above.
QJsonArray allUnits() {
    QStringList units = builtUnits();
    for (const QString& unit : builtTemplates())
        for (const QString& uuid : {RootUuid, VfatUuid}) units << QString(unit).replace("@.", "@" + uuid + ".");
    return QJsonArray::fromStringList(units);
}

// One call to the broker, as a user's stand-in makes it.
QDBusMessage callBroker(const QString& address, const QString& method, const QVariantList& arguments,
                        QString* caller = nullptr) {
    const QString connection = "tidewick-test-broker-caller";
    QDBusMessage reply;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, connection);
        if (caller) *caller = bus.baseService();
        QDBusMessage call = QDBusMessage::createMethodCall(text(disk_jobs::kBusName), text(disk_jobs::kBusPath),
                                                           text(disk_jobs::kBusInterface), method);
        call.setArguments(arguments);
        call.setInteractiveAuthorizationAllowed(false);
        reply = bus.call(call, QDBus::Block, 15000);
    }
    QDBusConnection::disconnectFromBus(connection);
    return reply;
}

QStringList unitCalls(const MockSystemd& systemd) {
    return systemd.calls().filter(QRegularExpression("^(Start|Stop)Unit "));
}

// The broker on a private system bus between the mock systemd, which knows
// every unit and holds each job it starts, and a mock polkit that grants its
// action or refuses it; each started only once the one before is up.
class BrokerFixture {
public:
    explicit BrokerFixture(bool granted = true, const QJsonObject& systemd = {{"units", allUnits()}, {"hold", true}})
        : systemd_(systemd) {
        if (!systemd_.ready()) return;
        polkit_.emplace(systemd_.address(), granted);
        if (polkit_->ready()) broker_.emplace(systemd_.address());
    }
    // Empty when all three are up; otherwise which is not.
    QString notReady() const {
        if (!systemd_.ready()) return "the mock systemd did not start";
        if (!polkit_->ready()) return "the mock polkit did not start";
        return broker_->ready() ? QString() : "the broker did not start";
    }
    QString address() const { return systemd_.address(); }
    MockSystemd& systemd() { return systemd_; }
    MockPolkit& polkit() { return *polkit_; }
    BrokerProcess& broker() { return *broker_; }
    QStringList unitCalls() const { return ::unitCalls(systemd_); }

private:
    MockSystemd systemd_;
    std::optional<MockPolkit> polkit_;
    std::optional<BrokerProcess> broker_;
};

#define REQUIRE_BROKER(fixture) QVERIFY2((fixture).notReady().isEmpty(), qPrintable((fixture).notReady()))

// polkitd as slow_polkit.py has it: the broker's action granted to root
// alone, each answer after 2 ms; its record says how many checks each uid had
// in flight at most.
class SlowPolkit {
public:
    SlowPolkit(const QString& address, const QString& recordPath) : record_(recordPath) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", address);
        polkit_.setProcessEnvironment(env);
        polkit_.setProcessChannelMode(QProcess::ForwardedChannels);
        const QJsonObject settings{{"delay_ms", 2}, {"granted_uids", QJsonArray{0}}, {"record", recordPath}};
        polkit_.start("/usr/bin/python3", {TIDEWICK_SOURCE_DIR "/tests/support/slow_polkit.py",
                                           QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact))});
        ready_ = waitForBusName(address, "org.freedesktop.PolicyKit1", polkit_);
    }
    ~SlowPolkit() { endProcess(polkit_); }
    bool ready() const { return ready_; }
    QJsonObject record() const {
        QFile file(record_);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

private:
    QString record_;
    QProcess polkit_;
    bool ready_ = false;
};

}  // namespace

class TestBroker : public QObject {
    Q_OBJECT
private slots:
    void knowsTheBuiltUnits();
    void offersJustTheMethodsTheBusPolicyLetsThrough();
    void startsAndStopsEachJob_data();
    void startsAndStopsEachJob();
    void startsAndStopsOneFilesystem_data();
    void startsAndStopsOneFilesystem();
    void malformedUuidReachesNothing_data();
    void malformedUuidReachesNothing();
    void refusedWhenPolkitSaysNo_data();
    void refusedWhenPolkitSaysNo();
    void unknownJobReachesNothing_data();
    void unknownJobReachesNothing();
    void badArgumentsReachNothing_data();
    void badArgumentsReachNothing();
    void withoutPolkitNothingStarts();
    void passesSystemdsErrorOn();
    void endsWhenIdle();
    void fairUnderAFlood_data();
    void fairUnderAFlood();
    void badCommandLine_data();
    void badCommandLine();
};

void TestBroker::knowsTheBuiltUnits() {
    QStringList jobs;
    for (const QString& unit : builtUnits()) {
        QVERIFY2(unit.startsWith("tidewick-"), qPrintable(unit));
        jobs << jobOf(unit);
    }
    QCOMPARE(jobs, (QStringList{"check", "defrag-files", "defrag-freespace", "defrag-full"}));
    QStringList templates;
    for (const QString& unit : builtTemplates()) templates << jobOf(QString(unit).remove('@'));
    QCOMPARE(templates, jobs);
}

// The broker's interface, as the bus tells it to any caller, is the one of
// the jobs' list under its name, with just the methods that the bus policy,
// made from the same list, lets users call.
void TestBroker::offersJustTheMethodsTheBusPolicyLetsThrough() {
    BrokerFixture fixture;
    REQUIRE_BROKER(fixture);
    const QString connection = "tidewick-test-broker-introspection";
    QDBusMessage reply;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(fixture.address(), connection);
        const QDBusMessage call = QDBusMessage::createMethodCall(text(disk_jobs::kBusName), text(disk_jobs::kBusPath),
                                                                 "org.freedesktop.DBus.Introspectable", "Introspect");
        reply = bus.call(call, QDBus::Block, 15000);
    }
    QDBusConnection::disconnectFromBus(connection);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorName() + ": " + reply.errorMessage()));
    QXmlStreamReader xml(reply.arguments().value(0).toString());
    QStringList interfaces, methods;
    QString inInterface;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement && xml.name() == u"interface") {
            inInterface = xml.attributes().value("name").toString();
            interfaces << inInterface;
        } else if (token == QXmlStreamReader::EndElement && xml.name() == u"interface") {
            inInterface.clear();
        } else if (token == QXmlStreamReader::StartElement && xml.name() == u"method" &&
                   inInterface == text(disk_jobs::kBusInterface)) {
            methods << xml.attributes().value("name").toString();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY2(interfaces.contains(text(disk_jobs::kBusInterface)), qPrintable(interfaces.join(", ")));
    QStringList allowed;
    for (const std::string_view method : disk_jobs::kBusMethods) allowed << text(method);
    methods.sort();
    allowed.sort();
    QCOMPARE(methods, allowed);
}

void TestBroker::startsAndStopsEachJob_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("job");
    for (const char* method : {"Start", "Stop"})
        for (const QString& unit : builtUnits())
            QTest::addRow("%s %s", method, qPrintable(jobOf(unit))) << QString(method) << jobOf(unit);
}

void TestBroker::startsAndStopsEachJob() {
    QFETCH(QString, method);
    QFETCH(QString, job);
    BrokerFixture fixture;
    REQUIRE_BROKER(fixture);

    QString caller;
    const QDBusMessage reply = callBroker(fixture.address(), method, {job}, &caller);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorName() + ": " + reply.errorMessage()));
    // polkit is asked about the caller, by the bus's name for it, never allowing a password prompt.
    QCOMPARE(fixture.polkit().checks(), QStringList{caller + " org.tidewick.disks.run flags=0"});
    QCOMPARE(reply.signature(), QString("o"));
    // The answer is systemd's own job, which the caller follows to its end.
    QVERIFY2(reply.arguments().first().value<QDBusObjectPath>().path().startsWith("/org/freedesktop/systemd1/job/"),
             qPrintable(reply.arguments().first().value<QDBusObjectPath>().path()));
    QCOMPARE(fixture.unitCalls(),
             QStringList{QString("%1Unit tidewick-%2.service replace interactive=no").arg(method, job)});
    QVERIFY2(fixture.broker().log().contains(QString("%1(%2) for :").arg(method, job)),
             qPrintable(fixture.broker().log()));
}

void TestBroker::startsAndStopsOneFilesystem_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("uuid");
    for (const char* method : {"StartFor", "StopFor"})
        for (const QString& unit : builtUnits())
            for (const QString& uuid : {RootUuid, VfatUuid})
                QTest::addRow("%s %s %s", method, qPrintable(jobOf(unit)), qPrintable(uuid))
                    << QString(method) << jobOf(unit) << uuid << uuid;
    // Either letter case names the one filesystem, and so its one unit: blkid's spelling.
    const QString mixed = "0F1E2D3C-4b5a-6978-8796-A5B4C3D2E1F0";
    for (const char* method : {"StartFor", "StopFor"}) {
        QTest::addRow("%s check, upper case", method) << QString(method) << "check" << RootUuid.toUpper() << RootUuid;
        QTest::addRow("%s check, mixed case", method) << QString(method) << "check" << mixed << RootUuid;
        QTest::addRow("%s check, vfat's in lower case", method)
            << QString(method) << "check" << VfatUuid.toLower() << VfatUuid;
    }
}

// The same polkit action, the same job mode; the unit is the job's template
// with the filesystem's UUID as its instance, spelt as blkid spells it.
void TestBroker::startsAndStopsOneFilesystem() {
    QFETCH(QString, method);
    QFETCH(QString, job);
    QFETCH(QString, asked);
    QFETCH(QString, uuid);
    BrokerFixture fixture;
    REQUIRE_BROKER(fixture);

    QString caller;
    const QDBusMessage reply = callBroker(fixture.address(), method, {job, asked}, &caller);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorName() + ": " + reply.errorMessage()));
    QCOMPARE(fixture.polkit().checks(), QStringList{caller + " org.tidewick.disks.run flags=0"});
    QCOMPARE(reply.signature(), QString("o"));
    const QString verb = method.chopped(3);  // "Start", "Stop"
    QCOMPARE(fixture.unitCalls(),
             QStringList{QString("%1Unit tidewick-%2@%3.service replace interactive=no").arg(verb, job, uuid)});
    QVERIFY2(fixture.broker().log().contains(QString("%1(%2, %3) for :").arg(method, job, uuid)),
             qPrintable(fixture.broker().log()));
}

void TestBroker::malformedUuidReachesNothing_data() {
    QTest::addColumn<QString>("uuid");
    QTest::newRow("empty") << "";
    QTest::newRow("one short") << RootUuid.chopped(1);
    QTest::newRow("one long") << RootUuid + "0";
    QTest::newRow("a dash moved") << "0f1e2d3c4-b5a-6978-8796-a5b4c3d2e1f0";
    QTest::newRow("not hex") << "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fz";
    QTest::newRow("a trailing blank") << VfatUuid + " ";
    QTest::newRow("a newline") << "ABCD-123\n";
    QTest::newRow("a unit's own name") << VfatUuid + ".service";
    QTest::newRow("another template's instance") << "ABCD@1234";
    QTest::newRow("a path") << "../../ssh";
    QTest::newRow("a systemd escape") << "ABCD\\x2d12";
    QTest::newRow("wide letter") << QString(QChar(0xff21)) + "BCD-1234";
    QTest::newRow("long") << QString(5000, 'a');
}

// A UUID not in a filesystem UUID's form is refused before polkit is asked,
// and neither it nor a unit name made of it reaches systemd or the journal.
void TestBroker::malformedUuidReachesNothing() {
    QFETCH(QString, uuid);
    BrokerFixture fixture;
    REQUIRE_BROKER(fixture);
    for (const char* method : {"StartFor", "StopFor"}) {
        const QDBusMessage reply = callBroker(fixture.address(), method, {QString("check"), uuid});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QString("org.freedesktop.DBus.Error.InvalidArgs"));
        QVERIFY2(reply.errorMessage().startsWith("not a filesystem UUID"), qPrintable(reply.errorMessage()));
    }
    QCOMPARE(fixture.unitCalls(), QStringList());
    QCOMPARE(fixture.polkit().checks(), QStringList());
    QVERIFY2(fixture.broker().log().contains("StartFor(check, a malformed UUID)"), qPrintable(fixture.broker().log()));
    if (!uuid.isEmpty()) QVERIFY(!fixture.broker().log().contains(uuid));
    // An unknown job with a good UUID is refused as the job it is.
    const QDBusMessage unknown = callBroker(fixture.address(), "StartFor", {QString("ssh"), RootUuid});
    QCOMPARE(unknown.errorName(), QString("org.freedesktop.DBus.Error.InvalidArgs"));
    QVERIFY2(unknown.errorMessage().startsWith("unknown job"), qPrintable(unknown.errorMessage()));
    QCOMPARE(fixture.unitCalls(), QStringList());
}

void TestBroker::refusedWhenPolkitSaysNo_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("start") << "Start" << QVariantList{QString("check")};
    QTest::newRow("stop") << "Stop" << QVariantList{QString("defrag-full")};
    QTest::newRow("start for one") << "StartFor" << QVariantList{QString("check"), RootUuid};
    QTest::newRow("stop for one") << "StopFor" << QVariantList{QString("defrag-files"), VfatUuid};
}

void TestBroker::refusedWhenPolkitSaysNo() {
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    BrokerFixture fixture(false);
    REQUIRE_BROKER(fixture);

    QElapsedTimer clock;
    clock.start();
    const QDBusMessage refused = callBroker(fixture.address(), method, arguments);
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(refused.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(refused.errorName(), NotAuthorized);
    QCOMPARE(refused.errorMessage(), QString("this session is not local and active"));
    QCOMPARE(fixture.unitCalls(), QStringList());

    // Each call is asked about anew: a grant given later holds at once.
    QVERIFY(fixture.polkit().grant(true));
    const QDBusMessage granted = callBroker(fixture.address(), method, arguments);
    QVERIFY2(granted.type() == QDBusMessage::ReplyMessage, qPrintable(granted.errorMessage()));
    QVERIFY(fixture.polkit().grant(false));
    QCOMPARE(callBroker(fixture.address(), method, arguments).errorName(), NotAuthorized);
    QCOMPARE(fixture.unitCalls().size(), 1);
}

void TestBroker::unknownJobReachesNothing_data() {
    QTest::addColumn<QString>("job");
    QTest::newRow("empty") << "";
    QTest::newRow("other case") << "Check";
    QTest::newRow("unit name") << "tidewick-check.service";
    QTest::newRow("another unit") << "ssh";
    QTest::newRow("trailing blank") << "check ";
    QTest::newRow("two jobs") << "check defrag-full";
    QTest::newRow("path") << "../check";
    QTest::newRow("a prefix") << "defrag";
    QTest::newRow("control character") << "check\n";
    QTest::newRow("long") << QString(5000, 'x');
}

void TestBroker::unknownJobReachesNothing() {
    QFETCH(QString, job);
    BrokerFixture fixture;
    REQUIRE_BROKER(fixture);
    for (const char* method : {"Start", "Stop"}) {
        const QDBusMessage reply = callBroker(fixture.address(), method, {job});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QString("org.freedesktop.DBus.Error.InvalidArgs"));
        QVERIFY2(reply.errorMessage().contains("check, defrag-files, defrag-full, defrag-freespace"),
                 qPrintable(reply.errorMessage()));
    }
    QCOMPARE(fixture.unitCalls(), QStringList());
    // polkit is not even asked about a job that does not exist.
    QCOMPARE(fixture.polkit().checks(), QStringList());
    // The caller's text never reaches the journal.
    QVERIFY2(fixture.broker().log().contains("Start(an unknown job)"), qPrintable(fixture.broker().log()));
    if (!job.isEmpty()) QVERIFY(!fixture.broker().log().contains(job));
}

void TestBroker::badArgumentsReachNothing_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("no argument") << "Start" << QVariantList{};
    QTest::newRow("a number") << "Start" << QVariantList{QVariant::fromValue(uint(1))};
    QTest::newRow("two strings") << "Start" << QVariantList{QString("check"), QString("flush")};
    QTest::newRow("a list") << "Stop" << QVariantList{QVariant(QStringList{"check"})};
    QTest::newRow("a job mode of its own")
        << "StartUnit" << QVariantList{QString("tidewick-check.service"), QString("flush")};
    QTest::newRow("unknown method") << "Restart" << QVariantList{QString("check")};
    QTest::newRow("for one without its UUID") << "StartFor" << QVariantList{QString("check")};
    QTest::newRow("for one with a number") << "StopFor" << QVariantList{QString("check"), QVariant::fromValue(uint(7))};
    QTest::newRow("for one with three strings")
        << "StartFor" << QVariantList{QString("check"), VfatUuid, QString("replace")};
}

void TestBroker::badArgumentsReachNothing() {
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    BrokerFixture fixture;
    REQUIRE_BROKER(fixture);
    const QDBusMessage reply = callBroker(fixture.address(), method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QVERIFY2(reply.errorName().startsWith("org.freedesktop.DBus.Error."), qPrintable(reply.errorName()));
    QCOMPARE(fixture.unitCalls(), QStringList());
    // The broker is still there for the next, proper call.
    QCOMPARE(callBroker(fixture.address(), "Start", {QString("check")}).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(fixture.unitCalls(), QStringList{"StartUnit tidewick-check.service replace interactive=no"});
}

void TestBroker::withoutPolkitNothingStarts() {
    MockSystemd systemd({{"units", allUnits()}, {"hold", true}});
    QVERIFY(systemd.ready());
    BrokerProcess broker(systemd.address());
    QVERIFY(broker.ready());
    const QDBusMessage reply = callBroker(systemd.address(), "Start", {QString("check")});
    QCOMPARE(reply.errorName(), QString("org.tidewick.Disks1.Error.NoAuthority"));
    QVERIFY2(reply.errorMessage().startsWith("polkit could not be asked ("), qPrintable(reply.errorMessage()));
    QCOMPARE(unitCalls(systemd), QStringList());
}

void TestBroker::passesSystemdsErrorOn() {
    BrokerFixture fixture(true, {{"units", QJsonArray()}});
    REQUIRE_BROKER(fixture);
    const QDBusMessage reply = callBroker(fixture.address(), "Start", {QString("defrag-files")});
    QCOMPARE(reply.errorName(), QString("org.freedesktop.systemd1.NoSuchUnit"));
    QCOMPARE(fixture.unitCalls(), QStringList{"StartUnit tidewick-defrag-files.service replace interactive=no"});
}

// It gives up its name after the idle time and ends; a call resets the time.
void TestBroker::endsWhenIdle() {
    MockSystemd systemd({{"units", allUnits()}, {"hold", true}});
    QVERIFY(systemd.ready());
    MockPolkit polkit(systemd.address(), true);
    QVERIFY(polkit.ready());
    QElapsedTimer clock;
    clock.start();
    BrokerProcess broker(systemd.address(), {"--idle-seconds", "2"});
    QVERIFY(broker.ready());
    QThread::msleep(1200);
    const qint64 calledAt = clock.elapsed();
    QCOMPARE(callBroker(systemd.address(), "Start", {QString("check")}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(broker.process().waitForFinished(10000));
    QCOMPARE(broker.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(broker.process().exitCode(), 0);
    QVERIFY2(clock.elapsed() - calledAt >= 2000, qPrintable(QString::number(clock.elapsed() - calledAt)));
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
}

void TestBroker::fairUnderAFlood_data() {
    QTest::addColumn<int>("connections");  // with `fresh`: the calls in flight, each on a connection of its own
    QTest::addColumn<int>("depth");        // the calls each connection keeps in flight
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QStringList>("answers");  // the flood's answers, the first of them most
    QTest::addColumn<int>("least");            // at least this many of the first
    const QStringList refused{"org.tidewick.Disks1.Error.Busy", NotAuthorized};
    QTest::newRow("eight connections of a hundred calls") << 8 << 100 << false << "check" << refused << 1000;
    // More connections than the journal has lines for callers in a minute.
    QTest::newRow("forty connections of three calls") << 40 << 3 << false << "check" << refused << 1000;
    QTest::newRow("a fresh connection for each call") << 100 << 1 << true << "check" << refused << 100;
    QTest::newRow("a fresh connection for each unknown job")
        << 100 << 1 << true << "nosuch" << QStringList{"org.freedesktop.DBus.Error.InvalidArgs"} << 100;
}

// A user without rights floods the broker, while the user at the machine asks
// for a check and once for a job that does not exist: polkit (answering after
// 2 ms) is asked at most twice at once for the flooding uid, the rest are
// answered Busy at once, the user's own calls are answered about as fast as
// the same call answered with no flood (measured first, on this machine as
// loaded as it is now), and the journal stays short: the flood, from however
// many connections, is one caller of its, by its uid, and the user's refusal
// keeps its line.
void TestBroker::fairUnderAFlood() {
    QFETCH(int, connections);
    QFETCH(int, depth);
    QFETCH(bool, fresh);
    QFETCH(QString, job);
    QFETCH(QStringList, answers);
    QFETCH(int, least);
    if (::geteuid() != 0) QSKIP("the flood is sent as another user, through setpriv: this test needs root");
    MockSystemd systemd({{"units", allUnits()}, {"hold", true}});
    QVERIFY(systemd.ready());
    QTemporaryDir dir;
    SlowPolkit polkit(systemd.address(), dir.filePath("polkit.json"));
    QVERIFY(polkit.ready());
    // Idle long enough to outlast the flooder's start on a loaded machine; it ends by itself after the flood.
    BrokerProcess broker(systemd.address(), {"--idle-seconds", "5"});
    QVERIFY(broker.ready());

    const QString flood =
        "import json, sys, time\n"
        "import dbus, dbus.bus\n"
        "from dbus.mainloop.glib import DBusGMainLoop\n"
        "from gi.repository import GLib\n"
        "address, connections, depth, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])\n"
        "fresh, job = sys.argv[5] == 'fresh', sys.argv[6]\n"
        "DBusGMainLoop(set_as_default=True)\n"
        "loop = GLib.MainLoop()\n"
        "seen = {'sent': 0, 'answers': {}}\n"
        "end = time.monotonic() + seconds\n"
        "def call(conn):\n"
        "    if fresh: conn = dbus.bus.BusConnection(address)\n"
        "    def again(name):\n"
        "        seen['answers'][name] = seen['answers'].get(name, 0) + 1\n"
        "        if fresh: conn.close()\n"
        "        if time.monotonic() < end: call(conn)\n"
        "    conn.call_async('org.tidewick.Disks1', '/org/tidewick/Disks1', 'org.tidewick.Disks1', 'Start', 's',\n"
        "                    [job], lambda *a: again('reply'), lambda e: again(e.get_dbus_name()), timeout=30)\n"
        "    seen['sent'] += 1\n"
        "conns = [None if fresh else dbus.bus.BusConnection(address) for _ in range(connections)]\n"
        "for conn in conns:\n"
        "    for _ in range(depth): call(conn)\n"
        "print('flooding', flush=True)\n"
        "GLib.timeout_add(int(seconds * 1000) + 3000, loop.quit)\n"
        "loop.run()\n"
        "print(json.dumps(seen), flush=True)\n";
    // The user's call answered alone: the slowest of five is the measure the flood is judged by.
    auto userCall = [&systemd]() -> qint64 {
        QElapsedTimer clock;
        clock.start();
        const QDBusMessage reply = callBroker(systemd.address(), "Start", {QString("check")});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning("%s: %s", qPrintable(reply.errorName()), qPrintable(reply.errorMessage()));
            return -1;
        }
        return clock.elapsed();
    };
    qint64 alone = 0;
    for (int i = 0; i < 5; ++i) {
        const qint64 took = userCall();
        QVERIFY(took >= 0);
        alone = qMax(alone, took);
    }
    // Under the flood each call may take ten times that, for a machine as busy as the flood makes it, and
    // 600 ms more for the flood's own messages that the bus and the broker handle before it (some 200 ms on
    // a loaded machine); never more than a second.
    const qint64 bound = qMin<qint64>(1000, 10 * alone + 600);

    QProcess flooder;
    flooder.start("setpriv",
                  asOtherUser("/usr/bin/python3", {"-c", flood, systemd.address(), QString::number(connections),
                                                   QString::number(depth), "6", fresh ? "fresh" : "kept", job}));
    QVERIFY(flooder.waitForReadyRead(15000));
    QVERIFY2(flooder.readLine().startsWith("flooding"), qPrintable(flooder.readAllStandardError()));

    qint64 slowest = 0;
    for (int i = 0; i < 5; ++i) {
        const qint64 took = userCall();
        QVERIFY(took >= 0);
        slowest = qMax(slowest, took);
        QVERIFY2(took <= bound, qPrintable(QString("answered after %1 ms under the flood, %2 ms alone (bound %3 ms)")
                                               .arg(took)
                                               .arg(alone)
                                               .arg(bound)));
        QThread::msleep(300);
    }
    qInfo("the user's call: %lld ms alone, at most %lld ms under the flood (bound %lld ms)", alone, slowest, bound);
    // The user's one refusal, in the midst of the flood.
    QCOMPARE(callBroker(systemd.address(), "Start", {QString("nosuch")}).errorName(),
             QString("org.freedesktop.DBus.Error.InvalidArgs"));
    QVERIFY(flooder.waitForFinished(30000));
    const QJsonObject seen = QJsonDocument::fromJson(flooder.readAllStandardOutput()).object();
    const QJsonObject answered = seen["answers"].toObject();
    // Answered at once as refused, most of them; none got past to a unit, and no limit of the bus's was met.
    QVERIFY2(answered[answers.first()].toInt() >= least, qPrintable(QJsonDocument(seen).toJson()));
    for (const QString& name : answered.keys())
        QVERIFY2(answers.contains(name), qPrintable(QJsonDocument(seen).toJson()));
    QCOMPARE(unitCalls(systemd).size(), 5 + 5);
    const QJsonObject most = polkit.record()["most_in_flight"].toObject();
    const int flooding = most[QString::number(OtherUserId)].toInt();
    if (job == "check")
        QVERIFY2(flooding >= 1 && flooding <= 2, qPrintable(QJsonDocument(polkit.record()).toJson()));
    else
        QVERIFY2(flooding == 0, qPrintable(QJsonDocument(polkit.record()).toJson()));

    // The journal: the user's ten starts and its one refusal; for the flooding uid, the first refusal and one
    // line with the count of the rest; and for the flood's calls still in flight when it ended, whose callers
    // the bus could no longer name, the same two lines.
    QVERIFY(broker.process().waitForFinished(15000));
    const QStringList lines = broker.log().split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() <= 10 + 1 + 2 + 2, qPrintable(lines.join('\n')));
    QCOMPARE(lines
                 .filter(QRegularExpression(
                     R"(^tidewick-broker: Start\(check\) for :\S+ \(uid 0\): /org/freedesktop/systemd1/job/)"))
                 .size(),
             10);
    QCOMPARE(
        lines
            .filter(QRegularExpression(
                R"(^tidewick-broker: Start\(an unknown job\) for :\S+ \(uid 0\): org.freedesktop.DBus.Error.InvalidArgs \(refused\)$)"))
            .size(),
        1);
    QVERIFY2(!lines
                  .filter(QRegularExpression(
                      QString(R"(^tidewick-broker: \d+ more requests refused for uid %1 in the last minute$)")
                          .arg(OtherUserId)))
                  .isEmpty(),
             qPrintable(lines.join('\n')));
}

void TestBroker::badCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown switch") << QStringList{"--flush"};
    QTest::newRow("no number") << QStringList{"--idle-seconds"};
    QTest::newRow("not a number") << QStringList{"--idle-seconds", "5s"};
    QTest::newRow("zero") << QStringList{"--idle-seconds", "0"};
    QTest::newRow("a job") << QStringList{"check"};
}

void TestBroker::badCommandLine() {
    QFETCH(QStringList, arguments);
    QProcess broker;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tidewick-test-no-bus");
    broker.setProcessEnvironment(env);
    broker.start(TIDEWICK_BIN_DIR "/tidewick-broker", arguments);
    QVERIFY(broker.waitForFinished(10000));
    QCOMPARE(broker.exitCode(), 64);
    QVERIFY(broker.readAllStandardError().startsWith("usage: tidewick-broker"));
}

QTEST_GUILESS_MAIN(TestBroker)
#include "test_broker.moc"
