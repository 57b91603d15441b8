// A long name cut in its middle, as the notice's summary and the progress
// window show it: at most the room given, its start and its end kept, and
// never a cut through a character of two UTF-16 units, a letter and its
// accent, or an escape of the engine's.
#include "standin/CutText.h"

#include <QtTest>

using standin::cutInTheMiddle;

namespace {

const QString Ellipsis(QChar(0x2026));
const QString Smile = QString::fromUtf8("\xf0\x9f\x98\x80");                 // two UTF-16 units
const QString EAcute = QString::fromUtf8("e\xcc\x81");                       // a letter and its combining accent
const QString Flag = QString::fromUtf8("\xf0\x9f\x87\xab\xf0\x9f\x87\xb7");  // two regional indicators, one flag

QString times(const QString& piece, int n) { return piece.repeated(n); }

}  // namespace

class TestCutText : public QObject {
    Q_OBJECT
private slots:
    void cuts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("longest");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << "/home" << 10 << "/home";
        QTest::newRow("exactly the room") << "/abcdefghi" << 10 << "/abcdefghi";
        QTest::newRow("plain letters") << "/mnt/abcdefghijklmnop" << 9 << "/mnt" + Ellipsis + "mnop";
        // As many UTF-16 units as the room allows, but fewer characters: whole.
        QTest::newRow("wide characters that fit") << times(Smile, 6) << 8 << times(Smile, 6);
        QTest::newRow("wide characters") << "/x" + times(Smile, 20) + "/end" << 11
                                         << "/x" + times(Smile, 3) + Ellipsis + Smile + "/end";
        QTest::newRow("a flag of two characters")
            << "/" + times(Flag, 10) << 5 << "/" + Flag + Ellipsis + times(Flag, 2);
        QTest::newRow("accents stay on their letters")
            << "/" + times(EAcute, 12) << 6 << "/" + times(EAcute, 1) + Ellipsis + times(EAcute, 3);
        // An escape is four characters, and whole or not at all; the room it leaves goes to the end.
        QTest::newRow("escapes") << "/x" + times("\\033", 10) << 10 << "/x" + Ellipsis + "\\033";
        QTest::newRow("an escape that fits the start")
            << "/a\\033" + QString(20, 'y') << 13 << "/a\\033" + Ellipsis + QString(6, 'y');
        QTest::newRow("an escape that does not")
            << "/mnt/\\033" + QString(20, 'y') << 13 << "/mnt/" + Ellipsis + QString(7, 'y');
    }
    void cuts() {
        QFETCH(QString, text);
        QFETCH(int, longest);
        QFETCH(QString, shown);
        const QString cut = cutInTheMiddle(text, longest);
        QCOMPARE(cut, shown);
        // What is shown is text a screen can draw: no half of a character of two units.
        for (qsizetype i = 0; i < cut.size(); ++i) {
            if (cut[i].isHighSurrogate())
                QVERIFY(i + 1 < cut.size() && cut[++i].isLowSurrogate());
            else
                QVERIFY(!cut[i].isLowSurrogate());
        }
    }
};

QTEST_MAIN(TestCutText)
#include "test_cut_text.moc"
