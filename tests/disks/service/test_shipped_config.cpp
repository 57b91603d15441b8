// The disks.conf the package ships: the engine reads it as the built-in
// defaults, its commented examples are lines the engine accepts, and every
// setting is explained by the comment above it.
#include "DisksConfig.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

const QString Shipped = TIDEWICK_SOURCE_DIR "/disks/service/disks.conf";

QString shippedText() {
    QFile file(Shipped);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TestShippedConfig : public QObject {
    Q_OBJECT
private slots:
    void isTheDefaults();
    void examplesAreAccepted();
    void everySettingIsExplained();
};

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
    QCOMPARE(config->budgetMinutes, defaults.budgetMinutes);
    QCOMPARE(config->stateDir, defaults.stateDir);
    QVERIFY(config->include.empty() && config->exclude.empty() && config->treatAs.empty());
}

void TestShippedConfig::examplesAreAccepted() {
    QString text = shippedText();
    const QRegularExpression example("^#((include|exclude|treat-as) = )", QRegularExpression::MultilineOption);
    QVERIFY(text.contains(example));
    text.replace(example, "\\1");
    std::string error;
    const std::optional<disks::Config> config = disks::parseConfig(text.toStdString(), "disks.conf", error);
    QVERIFY2(config, error.c_str());
    QVERIFY(!config->include.empty());
    QVERIFY(!config->exclude.empty());
    QVERIFY(!config->treatAs.empty());
}

void TestShippedConfig::everySettingIsExplained() {
    const QStringList lines = shippedText().split('\n');
    const QRegularExpression setting("^#?([a-z-]+) = ");
    QStringList keys;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = setting.match(lines[i]);
        if (!match.hasMatch()) continue;
        // Straight under its comment, or under another example of the same key.
        const QString above = i > 0 ? lines[i - 1] : QString();
        const bool sameKey = setting.match(above).captured(1) == match.captured(1);
        QVERIFY2(above.startsWith("# ") || sameKey, qPrintable(lines[i]));
        if (!keys.contains(match.captured(1))) keys << match.captured(1);
    }
    keys.sort();
    QCOMPARE(keys, (QStringList{"auto", "balance-days", "budget-minutes", "exclude", "include", "mains-only",
                                "scrub-days", "state-dir", "treat-as", "trim-days"}));
}

QTEST_GUILESS_MAIN(TestShippedConfig)
#include "test_shipped_config.moc"
