// The disks.conf the package ships: the engine reads it as the built-in
// defaults, it sets nothing itself (each default is a comment), so that an
// admin's line is the only one, its commented lines are lines the engine
// accepts, and every setting is explained by the comment above it.
#include "plan/DisksConfig.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// The literal joins with the macro at compile time, so TIDEWICK_SOURCE_DIR has to expand to a
// quoted string. The tests read the file in the source tree, not an installed copy.
const QString Shipped = TIDEWICK_SOURCE_DIR "/disks/service/disks.conf";

QString shippedText() {
    QFile file(Shipped);
    // A file that cannot be opened gives an empty text rather than a failure here, so a test whose
    // loop or replacement would do nothing on an empty text needs a check of its own that there
    // was something to look at.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Only isTheDefaults reads the file through loadConfig. Three other tests change the text in
// memory and hand it to parseConfig, and the remaining two look at the lines without the engine's
// parser.
class TestShippedConfig : public QObject {
    Q_OBJECT
private slots:
    void isTheDefaults();
    void setsNothingItself();
    void anAdminsLineIsTheOnlyOne_data();
    void anAdminsLineIsTheOnlyOne();
    void commentedDefaultsAreTheDefaults();
    void examplesAreAccepted();
    void everySettingIsExplained();
};

// The comparison goes field by field against a default-constructed Config, so a field added to
// Config is covered only once it gets a line here and in commentedDefaultsAreTheDefaults.
void TestShippedConfig::isTheDefaults() {
    std::string error;
    const std::optional<disks::Config> config = disks::loadConfig(Shipped.toStdString(), error);
    QVERIFY2(config, error.c_str());
    const disks::Config defaults;
    QCOMPARE(config->automatic, defaults.automatic);
    QCOMPARE(config->mainsOnly, defaults.mainsOnly);
    QCOMPARE(config->trimDays, defaults.trimDays);
    QCOMPARE(config->scrubDays, defaults.scrubDays);
    QCOMPARE(config->balanceDays, defaults.balanceDays);
    QCOMPARE(config->measureDays, defaults.measureDays);
    QCOMPARE(config->budgetMinutes, defaults.budgetMinutes);
    QCOMPARE(config->stateDir, defaults.stateDir);
    QVERIFY(config->include.empty() && config->exclude.empty() && config->treatAs.empty());
}

void TestShippedConfig::setsNothingItself() {
    const QStringList lines = shippedText().split('\n');
    // Splitting an empty text gives one empty line, which the loop below would accept; the count
    // makes an unreadable or emptied file fail.
    QVERIFY(lines.size() > 10);
    // The '#' has to be the very first character: an indented comment fails as well.
    for (const QString& line : lines) QVERIFY2(line.isEmpty() || line.startsWith('#'), qPrintable(line));
}

// As the README suggests: a line of the admin's own, at the top or at the end.
void TestShippedConfig::anAdminsLineIsTheOnlyOne_data() {
    QTest::addColumn<bool>("atTheTop");
    QTest::newRow("at the top") << true;
    QTest::newRow("at the end") << false;
}

void TestShippedConfig::anAdminsLineIsTheOnlyOne() {
    QFETCH(bool, atTheTop);
    const QString own = "auto = no\ninclude = /srv/data\ntrim-days = 2\nstate-dir = /srv/state\n";
    // In the "at the end" row the shipped text has to finish with a line break, or "auto = no"
    // would run on from its last line and no longer stand as a setting.
    const QString text = atTheTop ? own + shippedText() : shippedText() + own;
    std::string error;
    const std::optional<disks::Config> config = disks::parseConfig(text.toStdString(), "disks.conf", error);
    QVERIFY2(config, error.c_str());
    QVERIFY(!config->automatic);
    // The whole list is compared, so a second include coming from the shipped text would fail here
    // too.
    QCOMPARE(config->include, std::vector<std::string>{"/srv/data"});
    QCOMPARE(config->trimDays, 2);
    QCOMPARE(config->stateDir, std::string("/srv/state"));
}

// Each commented setting, taken in, is the built-in default it says it is.
void TestShippedConfig::commentedDefaultsAreTheDefaults() {
    QString text = shippedText();
    // A setting is commented with no blank after the '#', prose with one: "#trim-days = " matches
    // and "# trim-days = " does not. The multiline option lets ^ match at each line instead of
    // only at the start of the text.
    const QRegularExpression setting("^#(([a-z]+-)*[a-z]+ = )", QRegularExpression::MultilineOption);
    const QRegularExpression repeatable("^#((include|exclude|treat-as) = )", QRegularExpression::MultilineOption);
    // This has to come before the next replacement. The blank turns "#include = /x" into "#
    // include = /x", which the setting pattern no longer matches, so these examples stay comments
    // and the three lists can be expected empty below.
    text.replace(repeatable, "# \\1");
    // With no match nothing would be uncommented, and the comparisons below would pass on an
    // all-comment file.
    QVERIFY(text.contains(setting));
    // Group 1 is the key with its " = ", so only the '#' goes and the value after it stays as
    // written.
    text.replace(setting, "\\1");
    std::string error;
    const std::optional<disks::Config> config = disks::parseConfig(text.toStdString(), "disks.conf", error);
    QVERIFY2(config, error.c_str());
    const disks::Config defaults;
    QCOMPARE(config->automatic, defaults.automatic);
    QCOMPARE(config->mainsOnly, defaults.mainsOnly);
    QCOMPARE(config->trimDays, defaults.trimDays);
    QCOMPARE(config->scrubDays, defaults.scrubDays);
    QCOMPARE(config->balanceDays, defaults.balanceDays);
    QCOMPARE(config->measureDays, defaults.measureDays);
    QCOMPARE(config->budgetMinutes, defaults.budgetMinutes);
    QCOMPARE(config->stateDir, defaults.stateDir);
    QVERIFY(config->include.empty() && config->exclude.empty() && config->treatAs.empty());
    // Every single-valued setting is there to be seen.
    for (const char* key : {"auto", "mains-only", "trim-days", "scrub-days", "balance-days", "measure-days",
                            "budget-minutes", "state-dir"})
        QVERIFY2(shippedText().contains(QString("\n#%1 = ").arg(key)), key);
}

void TestShippedConfig::examplesAreAccepted() {
    QString text = shippedText();
    // Here include-removable belongs to the pattern. On "#include-removable = " the shorter
    // "include" is tried first, fails at the " = " and gives way to the longer name.
    const QRegularExpression example("^#((include|include-removable|exclude|treat-as) = )",
                                     QRegularExpression::MultilineOption);
    QVERIFY(text.contains(example));
    text.replace(example, "\\1");
    std::string error;
    const std::optional<disks::Config> config = disks::parseConfig(text.toStdString(), "disks.conf", error);
    QVERIFY2(config, error.c_str());
    // The check before the replacement is satisfied by one example of one key; these four ask for
    // an accepted example of each.
    QVERIFY(!config->include.empty());
    QVERIFY(!config->includeRemovable.empty());
    QVERIFY(!config->exclude.empty());
    QVERIFY(!config->treatAs.empty());
}

void TestShippedConfig::everySettingIsExplained() {
    const QStringList lines = shippedText().split('\n');
    // The '#' is optional, so a live setting would be held to the same rule as a commented one.
    // Prose has a blank after its '#' and is passed over.
    const QRegularExpression setting("^#?([a-z-]+) = ");
    QStringList keys;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = setting.match(lines[i]);
        if (!match.hasMatch()) continue;
        // Straight under its comment, or under another example of the same key.
        const QString above = i > 0 ? lines[i - 1] : QString();
        // When the line above is no setting, captured(1) is empty, while the current key has at
        // least one character, so the two cannot be equal by accident.
        const bool sameKey = setting.match(above).captured(1) == match.captured(1);
        // Of two "#include = " lines in a row the second passes through sameKey, but an "#exclude
        // = " straight under them fails. A setting on the first line fails too, having nothing
        // above it.
        QVERIFY2(above.startsWith("# ") || sameKey, qPrintable(lines[i]));
        // A key with several examples is listed once, as the final comparison is with a list
        // without repeats.
        if (!keys.contains(match.captured(1))) keys << match.captured(1);
    }
    keys.sort();
    // The list is exact and in sorted order: a setting added to or dropped from disks.conf has to
    // be changed here as well.
    QCOMPARE(keys, (QStringList{"auto", "balance-days", "budget-minutes", "exclude", "include", "include-removable",
                                "mains-only", "measure-days", "scrub-days", "selftest", "selftest-days", "state-dir",
                                "treat-as", "trim-days"}));
}

QTEST_GUILESS_MAIN(TestShippedConfig)
#include "test_shipped_config.moc"
