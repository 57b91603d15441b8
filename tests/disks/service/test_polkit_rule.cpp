// The polkit rule, run in the same ES5.1 engine that polkitd embeds: only the
// local, active session may start or stop exactly our four units.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// TIDEWICK_SOURCE_DIR has to be defined as a string literal, since it is joined to the path by
// literal concatenation.
const QString RuleFile = TIDEWICK_SOURCE_DIR "/disks/service/tidewick.rules";
const QString HarnessFile = TIDEWICK_SOURCE_DIR "/tests/disks/service/polkit-harness.js";
const QString ManageUnits = "org.freedesktop.systemd1.manage-units";
const QStringList OurUnits{"tidewick-check.service", "tidewick-defrag-files.service", "tidewick-defrag-full.service",
                           "tidewick-defrag-freespace.service"};

}  // namespace

// Qt Test pairs the two slots by name: answers_data() fills a table of requests with the expected
// answer, and answers() runs once per row, each time in a fresh duk process, so no engine state
// carries over between rows.
class TestPolkitRule : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
};

void TestPolkitRule::answers_data() {
    QTest::addColumn<QString>("actionId");
    QTest::addColumn<QJsonObject>("details");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("answer");

    // Four units times two verbs give eight rows, the only ones that expect "yes".
    for (const QString& unit : OurUnits)
        for (const char* verb : {"start", "stop"})
            QTest::addRow("%s %s", verb, qPrintable(unit))
                << ManageUnits << QJsonObject{{"unit", unit}, {"verb", verb}} << true << true << "yes";

    // Adds a row that expects "unhandled". The session defaults to local and active, so unless a
    // row says otherwise, only its action id or details can be the cause of the refusal.
    const auto refused = [](const char* name, const QString& id, const QJsonObject& details, bool local = true,
                            bool active = true) {
        QTest::newRow(name) << id << details << local << active << "unhandled";
    };
    // These details get "yes" with ManageUnits in a local, active session, so the rows that reuse
    // them test the session flags or the action id alone.
    const QJsonObject startCheck{{"unit", "tidewick-check.service"}, {"verb", "start"}};
    refused("another unit", ManageUnits, {{"unit", "ssh.service"}, {"verb", "start"}});
    // Catches a rule that compares only the start of the unit name.
    refused("a unit named like ours", ManageUnits, {{"unit", "tidewick-check.service.bak"}, {"verb", "start"}});
    refused("our name without its suffix", ManageUnits, {{"unit", "tidewick-check"}, {"verb", "start"}});
    refused("our name in other letters", ManageUnits, {{"unit", "TIDEWICK-CHECK.SERVICE"}, {"verb", "start"}});
    refused("a wildcard", ManageUnits, {{"unit", "tidewick-*.service"}, {"verb", "start"}});
    refused("a template instance", ManageUnits, {{"unit", "tidewick-check@x.service"}, {"verb", "start"}});
    // The unit is one of ours here, so the verb alone must cause the refusal; "START" checks that
    // case matters.
    for (const char* verb : {"restart", "reload", "try-restart", "reload-or-restart", "kill", "reset-failed",
                             "set-property", "freeze", "START"})
        refused(qPrintable(QString("verb %1").arg(verb)), ManageUnits,
                {{"unit", "tidewick-check.service"}, {"verb", verb}});
    refused("no verb", ManageUnits, {{"unit", "tidewick-check.service"}});
    refused("inactive session", ManageUnits, startCheck, true, false);
    refused("remote session", ManageUnits, startCheck, false, true);
    refused("remote, inactive session", ManageUnits, startCheck, false, false);
    refused("stop from an inactive session", ManageUnits, {{"unit", "tidewick-defrag-full.service"}, {"verb", "stop"}},
            true, false);
    refused("unit files", "org.freedesktop.systemd1.manage-unit-files", startCheck);
    refused("reload of systemd", "org.freedesktop.systemd1.reload-daemon", startCheck);
    // A transient unit is asked for without unit or verb, whatever its name.
    refused("a transient unit", ManageUnits, {});
    refused("a transient unit with a name", ManageUnits, {{"unit", "run-u42.service"}, {"verb", "start"}});
    refused("another program", "org.freedesktop.login1.reboot", {});
}

void TestPolkitRule::answers() {
    QFETCH(QString, actionId);
    QFETCH(QJsonObject, details);
    QFETCH(bool, local);
    QFETCH(bool, active);
    QFETCH(QString, answer);

    const QString duk = QStandardPaths::findExecutable("duk");
    QVERIFY2(!duk.isEmpty(), "duk (Debian's duktape, the engine polkitd embeds) is not installed");
    QTemporaryDir dir;
    const QString query = dir.filePath("query.js");
    QFile file(query);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The order is that of the arguments to ask(). JSON doubles as script source here, so a row
    // becomes ask.apply(null,
    // ["org.freedesktop.systemd1.manage-units",{"unit":"tidewick-check.service","verb":"start"},true,true]);
    const QJsonArray arguments{actionId, details, local, active};
    file.write("ask.apply(null, " + QJsonDocument(arguments).toJson(QJsonDocument::Compact) + ");\n");
    // Closing flushes the buffered text; duk could otherwise read an empty or partial query.
    file.close();

    QProcess process;
    // duk runs the files in this order, and the query must come last because it calls ask(), which
    // has to be defined by then.
    process.start(duk, {HarnessFile, RuleFile, query});
    QVERIFY(process.waitForFinished(10000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The exit code means something only after a normal exit, so that is tested first; on failure
    // both output streams are shown.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(out + err));
    // The whole output must be the answer and one newline, so any extra printed line fails the
    // row, as does anything on standard error.
    QCOMPARE(out, answer + '\n');
    QCOMPARE(err, QString());
}

QTEST_GUILESS_MAIN(TestPolkitRule)
#include "test_polkit_rule.moc"
